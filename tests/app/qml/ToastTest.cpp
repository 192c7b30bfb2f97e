/*
 * Tests the Toast QML item in a 375 by 500 window. Time is driven through the shell's scheduler
 * instead of waiting in real time, so expiry can be checked to the millisecond. Each test sets the
 * toast's presented, text, iconName or alignment from C++. It then reads back the count of expired
 * signals and the geometry of the toastCapsule and toastText items. The window's viewTop feeds the
 * toast's top margin, so the overhang above a view can be varied per case.
 */
#include "app/qml/QmlHarness.h"

#include <QSignalSpy>

namespace murmurix {
namespace {

// With timer: 2, the toast lives two seconds, which the expiry tests measure as 2000 ms on the
// scheduler.
const QByteArray toastWindow = R"(
import QtQuick
import Murmurix
Window {
    id: window
    property int viewTop: 0
    width: 375; height: 500
    Toast {
        objectName: "toast"
        anchors.fill: parent
        anchors.topMargin: window.viewTop
        timer: 2
        text: "Sent to your phone"
        iconName: "checkmark"
    }
}
)";

TEST(ToastTest, SaysItExpiredAfterItsTimeAndCanBeShownAgain)
{
    test::QmlHarness harness(toastWindow);
    QQuickItem* toast = harness.item("toast");
    QSignalSpy expired(toast, SIGNAL(expired()));

    toast->setProperty("presented", true);
    // At 1999 ms nothing has fired; the single extra millisecond reaches exactly 2000 and must
    // fire expired once.
    harness.shell.scheduler.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(expired.count(), 0);
    harness.shell.scheduler.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(expired.count(), 1);

    // Turning presented off and on again restarts the full two seconds, so a second expired
    // follows after another 2000 ms.
    toast->setProperty("presented", false);
    toast->setProperty("presented", true);
    harness.shell.scheduler.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(expired.count(), 2);
}

TEST(ToastTest, HiddenBeforeItsTimeItNeverExpires)
{
    test::QmlHarness harness(toastWindow);
    QQuickItem* toast = harness.item("toast");
    QSignalSpy expired(toast, SIGNAL(expired()));

    toast->setProperty("presented", true);
    harness.shell.scheduler.advance(std::chrono::milliseconds(500));
    toast->setProperty("presented", false);
    harness.shell.scheduler.advance(std::chrono::milliseconds(5000));

    EXPECT_EQ(expired.count(), 0);
    // Hiding the toast must also drop its timer, leaving nothing queued in the scheduler.
    EXPECT_EQ(harness.shell.scheduler.pendingCount(), 0u);
}

TEST(ToastTest, ALongTextStaysOneTruncatedLineInTheFixedCapsule)
{
    test::QmlHarness harness(toastWindow);
    QQuickItem* toast = harness.item("toast");
    toast->setProperty("text", QString("A message far too long for the capsule ").repeated(4));
    toast->setProperty("presented", true);
    QQuickItem* capsule = harness.item("toastCapsule");
    QQuickItem* text = harness.item("toastText");
    ASSERT_TRUE(capsule && text);

    QTRY_COMPARE(capsule->opacity(), 1.0);
    // The capsule is a fixed 344 by 48, and its x of 375 - 16 - 344 = 15 places it 16 from the
    // window's right edge.
    EXPECT_EQ(capsule->width(), 344);
    EXPECT_EQ(capsule->height(), 48);
    EXPECT_EQ(capsule->x(), 375 - 16 - 344) << "at the right edge";
    EXPECT_TRUE(text->property("truncated").toBool());
    EXPECT_EQ(text->property("lineCount").toInt(), 1);
    EXPECT_EQ(text->x(), 48) << "after the icon's 48-wide frame";

    // Without an icon, the text moves back to the capsule's left edge at x 0.
    toast->setProperty("iconName", QString());
    QTRY_COMPARE(text->x(), 0.0);
}

TEST(ToastTest, OverhangsTheTopOfItsViewByEightAsFarAsTheWindowReaches)
{
    struct Case {
        const char* name;
        int viewTop;
        double capsuleTop;
    };
    // The capsule's top is viewTop - 8, but never above the window. A viewTop of 0 gives 0, 4 is
    // held at 0 instead of -4, and 45 gives 37.
    const Case cases[] = {
        {"a view at the window's top", 0, 0},
        {"a view 4 below it", 4, 0},
        {"a view below a header", 45, 45 - 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a fresh harness, so the last case's presented state and viewTop do not
        // carry over.
        test::QmlHarness harness(toastWindow);
        QQuickItem* toast = harness.item("toast");
        harness.window->setProperty("viewTop", c.viewTop);
        toast->setProperty("presented", true);
        QQuickItem* capsule = harness.item("toastCapsule");

        QTRY_COMPARE(capsule->opacity(), 1.0);
        EXPECT_EQ(capsule->mapToScene(QPointF(0, 0)).y(), c.capsuleTop);
    }
}

TEST(ToastTest, SlidesInFromTheEdgeItIsAlignedTo)
{
    test::QmlHarness harness(toastWindow);
    QQuickItem* toast = harness.item("toast");
    QQuickItem* capsule = harness.item("toastCapsule");

    toast->setProperty("alignment", int(Qt::AlignBottom));
    // While hidden and aligned to the bottom, the capsule rests at or below the window's 500 edge.
    // Once presented, it settles at 500 - 48 = 452, one capsule height above the bottom.
    QTRY_VERIFY(capsule->y() >= 500);
    toast->setProperty("presented", true);
    QTRY_COMPARE(capsule->y(), 500.0 - 48);

    toast->setProperty("presented", false);
    // After switching to top alignment while hidden, the whole capsule must end above the window's
    // top edge.
    toast->setProperty("alignment", int(Qt::AlignTop));
    QTRY_VERIFY(capsule->y() + capsule->height() <= 0);
}

} // namespace
} // namespace murmurix
