/*
 * Drives the main window's content view with real mouse clicks in an offscreen window from the QML
 * harness, then checks the recorder in the test's service container. Items are found by object
 * name, and each tap is followed by settle() so pending service work runs before the recorder is
 * read. The fake hardware's sound server is stopped and restarted to make a start fail and then
 * succeed.
 */
#include "app/qml/QmlHarness.h"
#include "audio/AudioRecorder.h"

#include <QTest>

namespace murmurix {
namespace {

// A fixed 375 by 320 window holding only the content view, so every run lays out the same.
const QByteArray mainWindow = R"(
import QtQuick
import Murmurix
Window {
    width: 375; height: 320
    ContentView { anchors.fill: parent }
}
)";

// Clicks the centre of the item, mapped from the item's own coordinates into the window's scene,
// where a real tap would land.
void click(QQuickWindow& window, QQuickItem& item)
{
    QTest::mouseClick(&window, Qt::LeftButton, {}, item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint());
}

TEST(MainWindowTest, ATapOutsideTheOpenMenuOnlyClosesIt)
{
    test::QmlHarness harness(mainWindow);
    ASSERT_TRUE(harness.window);
    QQuickItem* profile = harness.item("profileButton");
    QQuickItem* start = harness.item("startRecordingButton");

    click(*harness.window, *profile);
    EXPECT_TRUE(harness.window->findChild<QQuickItem*>("logOutRow")) << "the menu is open";
    // With the menu open, this first tap on the start button only closes the menu; the recorder
    // must stay idle after settling.
    click(*harness.window, *start);
    EXPECT_FALSE(harness.window->findChild<QQuickItem*>("logOutRow")) << "the menu is closed";
    harness.shell.services.settle();
    EXPECT_FALSE(harness.shell.services.container().audioRecorder().isRecording()) << "the tap did not start";

    // The second tap, with no menu in the way, reaches the button and starts recording.
    click(*harness.window, *start);
    harness.shell.services.settle();
    EXPECT_TRUE(harness.shell.services.container().audioRecorder().isRecording());
}

TEST(MainWindowTest, AFailedStartSaysWhyAboveStartRecordingUntilTheNextStart)
{
    test::QmlHarness harness(mainWindow);
    ASSERT_TRUE(harness.window);
    QQuickItem* start = harness.item("startRecordingButton");
    QQuickItem* error = harness.item("recordingError");
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isVisible());

    // With the sound server stopped, the next start fails, and the error label should give the
    // reason checked below.
    harness.shell.services.hardware.stopServer();
    click(*harness.window, *start);
    harness.shell.services.settle();
    QTRY_VERIFY(error->isVisible());
    EXPECT_EQ(error->property("text").toString(),
        "Recording error: Failed to activate audio tap: The sound server is not running");
    // A long reason wraps instead of being cut, once laid out.
    QTRY_VERIFY(error->property("lineCount").toInt() > 1);
    // The label's bottom edge in scene coordinates must not fall below the button's top edge.
    EXPECT_LE(error->mapToScene({0, error->height()}).y(), start->mapToScene({0, 0}).y()) << "above the button";

    harness.shell.services.hardware.startServer();
    click(*harness.window, *start);
    harness.shell.services.settle();
    EXPECT_TRUE(harness.shell.services.container().audioRecorder().isRecording());
    // The recording is discarded so that the check below shows that the successful start cleared
    // the error.
    harness.shell.services.container().audioRecorder().discardRecording();
    harness.shell.services.settle();
    EXPECT_FALSE(error->isVisible());
}

} // namespace
} // namespace murmurix
