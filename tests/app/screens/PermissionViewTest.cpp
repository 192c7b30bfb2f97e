/*
 * Checks the permission screen's row controls and its Continue button against fake microphone,
 * system-audio and sound-server states. Each test sets the ScreenHarness fakes, then calls
 * refresh() so the permission manager re-reads them before the screen is shown. Calling refresh()
 * again after a change stands for the app becoming active. Each row shows one of four controls,
 * named by the row prefix plus Enable, OpenSettings, Granted or NoServer. In the cases here,
 * Continue is enabled only when both rows show Granted.
 */
#include "ScreenHarness.h"

#include "app/shell/UserDefaults.h"
#include "support/WaitFor.h"

namespace murmurix {
namespace {

using tcc::AuthorizationStatus;

// Only the screen item; ScreenHarness wraps it in a themed window of the size given to show().
const QByteArray permissionScreen = "PermissionView { anchors.fill: parent }";

TEST(PermissionViewTest, EachRowShowsTheControlOfItsStatus)
{
    // preflight is the fake system-audio preflight result. While the server runs, these cases map
    // 2 to Enable, 1 to OpenSettings and 0 to Granted.
    const struct {
        AuthorizationStatus mic;
        int preflight;
        const char* micControl;
        const char* systemControl;
        bool canContinue;
        // Defaults to true, so only the two no-server cases have to give it.
        bool serverRunning = true;
    } cases[] = {
        {AuthorizationStatus::notDetermined, 2, "microphoneEnable", "systemAudioEnable", false},
        {AuthorizationStatus::denied, 1, "microphoneOpenSettings", "systemAudioOpenSettings", false},
        {AuthorizationStatus::authorized, 2, "microphoneGranted", "systemAudioEnable", false},
        {AuthorizationStatus::authorized, 0, "microphoneGranted", "systemAudioGranted", true},
        // No request can work: both rows say why instead of offering one.
        {AuthorizationStatus::restricted, 2, "microphoneNoServer", "systemAudioNoServer", false, false},
        {AuthorizationStatus::notDetermined, 2, "microphoneNoServer", "systemAudioNoServer", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.micControl) + " / " + c.systemControl);
        test::ScreenHarness screen;
        screen.permissions.setMicrophoneStatus(c.mic);
        screen.permissions.setSystemAudioPreflight(c.preflight);
        screen.permissions.setSoundServerRunning(c.serverRunning);
        screen.refresh();
        screen.show(permissionScreen, {482, 420});
        for (const char* row : {"microphone", "systemAudio"}) {
            // All four controls of both rows are checked, so a control shown where it should not
            // be fails just as a missing one does.
            for (const char* control : {"Enable", "OpenSettings", "Granted", "NoServer"}) {
                const std::string name = std::string(row) + control;
                const bool expected = name == c.micControl || name == c.systemControl;
                EXPECT_EQ(screen.shown(name.c_str()), expected) << name;
            }
        }
        EXPECT_EQ(screen.item("continueButton")->isEnabled(), c.canContinue);
        if (!c.serverRunning) {
            // The no-server text gives the same reason that ends the main window's recording
            // error.
            EXPECT_EQ(screen.item("microphoneNoServer")->property("text").toString(), "The sound server is not running");
        }
    }
}

TEST(PermissionViewTest, ASoundServerThatStartsLaterBringsTheRequestsBack)
{
    test::ScreenHarness screen;
    screen.permissions.setMicrophoneStatus(AuthorizationStatus::notDetermined);
    screen.permissions.setSystemAudioPreflight(2);
    screen.permissions.setSoundServerRunning(false);
    screen.refresh();
    screen.show(permissionScreen, {482, 420});
    ASSERT_TRUE(screen.shown("microphoneNoServer"));

    screen.permissions.setSoundServerRunning(true);
    // A refresh after the server starts brings the request controls back in both rows.
    screen.refresh();
    QTRY_VERIFY(screen.shown("microphoneEnable"));
    EXPECT_TRUE(screen.shown("systemAudioEnable"));
    EXPECT_FALSE(screen.shown("microphoneNoServer"));
}

TEST(PermissionViewTest, ClickingThroughBothRequestsEnablesContinueWhichCompletesOnboarding)
{
    test::ScreenHarness screen;
    screen.permissions.setRequestAnswer(true);
    screen.systemAudio.setRequestAnswer(true);
    screen.show(permissionScreen, {482, 420});

    // Continue is disabled here, so this click must leave onboarding incomplete.
    screen.click("continueButton");
    EXPECT_FALSE(screen.shell.appState.hasCompletedOnboarding()) << "Continue is off while a permission is missing";

    screen.click("microphoneEnable");
    // Posted events are flushed so queued work from the request is delivered before polling for
    // the Granted control.
    QCoreApplication::sendPostedEvents();
    QTRY_VERIFY(screen.shown("microphoneGranted"));
    EXPECT_FALSE(screen.item("continueButton")->isEnabled());

    screen.click("systemAudioEnable");
    // The test sets the preflight to 0 after the click, as the granted state the manager reads
    // next.
    screen.permissions.setSystemAudioPreflight(0);
    QCoreApplication::sendPostedEvents();
    QTRY_VERIFY(screen.shown("systemAudioGranted"));
    QTRY_VERIFY(screen.item("continueButton")->isEnabled());

    screen.click("continueButton");
    EXPECT_TRUE(screen.shell.appState.hasCompletedOnboarding());
    EXPECT_TRUE(screen.shell.defaults.boolValue(shell::UserDefaults::hasCompletedOnboarding));
}

TEST(PermissionViewTest, TabReachesTheRequestsSpaceAsksAndReturnContinues)
{
    test::ScreenHarness screen;
    screen.permissions.setRequestAnswer(true);
    screen.systemAudio.setRequestAnswer(true);
    screen.permissions.setMicrophoneStatus(AuthorizationStatus::notDetermined);
    screen.refresh();
    screen.show(permissionScreen, {482, 420});
    // Keyboard focus needs an active window, not only an exposed one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(screen.window.get()));

    // The first Tab must land on the microphone Enable button, making it first in the focus chain.
    QTest::keyClick(screen.window.get(), Qt::Key_Tab);
    ASSERT_EQ(screen.window->activeFocusItem()->objectName().toStdString(), "microphoneEnable");
    QTest::keyClick(screen.window.get(), Qt::Key_Space);
    // Waits up to 5000 ms for the answered request to show the Granted control.
    ASSERT_TRUE(test::waitFor([&] { return screen.shown("microphoneGranted"); }, 5000));
    QTest::keyClick(screen.window.get(), Qt::Key_Tab);
    ASSERT_EQ(screen.window->activeFocusItem()->objectName().toStdString(), "systemAudioEnable");
    QTest::keyClick(screen.window.get(), Qt::Key_Space);
    screen.permissions.setSystemAudioPreflight(0);
    ASSERT_TRUE(test::waitFor([&] { return screen.item("continueButton")->isEnabled(); }, 5000));

    // Return must trigger Continue even though focus is on the system-audio button.
    QTest::keyClick(screen.window.get(), Qt::Key_Return);
    EXPECT_TRUE(screen.shell.appState.hasCompletedOnboarding()) << "Continue is the default";
}

TEST(PermissionViewTest, ARefusalGrantedInTheSettingsShowsAsGrantedOnReturn)
{
    test::ScreenHarness screen;
    screen.permissions.setMicrophoneStatus(AuthorizationStatus::denied);
    screen.refresh();
    screen.show(permissionScreen, {482, 420});
    ASSERT_TRUE(screen.shown("microphoneOpenSettings"));

    // Stands for granting in the system settings; the refresh that follows plays the app becoming
    // active again.
    screen.permissions.setMicrophoneStatus(AuthorizationStatus::authorized);
    screen.refresh();
    QTRY_VERIFY(screen.shown("microphoneGranted"));
    EXPECT_FALSE(screen.shown("microphoneOpenSettings"));
}

} // namespace
} // namespace murmurix
