/*
 * Checks the QML button styles by loading one small window with a button of each kind into a
 * QmlHarness and pressing them with simulated mouse events. Disabled buttons must show their
 * background at 0.3 opacity and keep a feedbackScale of 1.0 when pressed, while their label stays
 * fully opaque. An enabled primary button shrinks to 0.95 with its background at 0.7 while pressed
 * and springs back to 1.0. A cell button fades and shrinks its label but leaves its icon alone.
 */
#include "app/qml/QmlHarness.h"

namespace murmurix {
namespace {

// The window is 375 wide, which is the width the full-width PrimaryButton is expected to take.
const QByteArray buttonsWindow = R"(
import QtQuick
import QtQuick.Layouts
import Murmurix
Window {
    width: 375; height: 400
    ColumnLayout {
        anchors.fill: parent
        PrimaryButton { objectName: "primary"; text: "Start recording" }
        PrimaryButton { objectName: "primaryDisabled"; text: "Continue"; enabled: false }
        FitButton { objectName: "fitDisabled"; text: "Retry"; enabled: false }
        CircleButton { objectName: "circleDisabled"; text: "M"; enabled: false }
        CellButton { objectName: "cell"; text: "Settings"; rightIconName: "checkmark" }
    }
}
)";

// The opacity checks look at the button's background item, not at the button itself.
QQuickItem* background(QQuickItem* button)
{
    return button->property("background").value<QQuickItem*>();
}

TEST(ButtonStylesTest, DisabledButtonsShowTheirFillAtThirtyPercentAndDoNotShrink)
{
    test::QmlHarness harness(buttonsWindow);
    for (const char* name : {"primaryDisabled", "fitDisabled", "circleDisabled"}) {
        SCOPED_TRACE(name);
        QQuickItem* button = harness.item(name);
        EXPECT_DOUBLE_EQ(background(button)->opacity(), 0.3);
        // QTest takes window positions, so the button's centre is mapped to scene coordinates.
        QTest::mousePress(harness.window.get(), Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        EXPECT_DOUBLE_EQ(button->property("feedbackScale").toDouble(), 1.0);
        // Released so the next button's press starts without a held mouse button.
        QTest::mouseRelease(harness.window.get(), Qt::LeftButton, {}, button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    }
    QQuickItem* primary = harness.item("primaryDisabled");
    EXPECT_DOUBLE_EQ(primary->property("contentItem").value<QQuickItem*>()->opacity(), 1.0) << "the label keeps full opacity";
}

TEST(ButtonStylesTest, APressedButtonShrinksAndSpringsBack)
{
    test::QmlHarness harness(buttonsWindow);
    QQuickItem* button = harness.item("primary");
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    EXPECT_EQ(button->height(), 48);
    EXPECT_EQ(button->width(), 375) << "spans its container";

    QTest::mousePress(harness.window.get(), Qt::LeftButton, {}, centre);
    // QTRY_COMPARE polls because scale and opacity reach these values through animations.
    QTRY_COMPARE(button->scale(), 0.95);
    QTRY_COMPARE(background(button)->opacity(), 0.7);
    QTest::mouseRelease(harness.window.get(), Qt::LeftButton, {}, centre);
    QTRY_COMPARE(button->scale(), 1.0);
    QTRY_COMPARE(background(button)->opacity(), 1.0);
}

TEST(ButtonStylesTest, ACellButtonFadesItsLabelButNotItsIcon)
{
    test::QmlHarness harness(buttonsWindow);
    QQuickItem* cell = harness.item("cell");
    EXPECT_EQ(cell->height(), 44);
    // The label is taken as contentItem's first child and the icon as its last.
    const auto children = cell->property("contentItem").value<QQuickItem*>()->childItems();
    QQuickItem* label = children.first();
    QQuickItem* icon = children.last();
    // Pressed at the far right, where nothing is drawn: the whole row reacts.
    const QPoint nearEdge = cell->mapToScene(QPointF(cell->width() - 40, cell->height() / 2)).toPoint();

    QTest::mousePress(harness.window.get(), Qt::LeftButton, {}, nearEdge);
    QTRY_COMPARE(label->opacity(), 0.7);
    QTRY_COMPARE(label->scale(), 0.95);
    // Checked only after the label's animation has finished, so 1.0 here means the icon was never
    // touched.
    EXPECT_EQ(icon->opacity(), 1.0);
    EXPECT_EQ(icon->scale(), 1.0);
    QTest::mouseRelease(harness.window.get(), Qt::LeftButton, {}, nearEdge);
}

} // namespace
} // namespace murmurix
