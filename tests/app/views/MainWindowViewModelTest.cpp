/*
 * Tests the main window's view models (the content root, the recorder starter and the profile
 * menu) over FakeServices, with the shell's user defaults kept in an ini file in the fake's
 * temporary directory. Each test begins past onboarding. open then builds and settles the service
 * container before wiring the models to it, so they attach to services whose start-up work has
 * already run. Sign-ins, keyring failures and clock moves come from the fake. The assertions read
 * the auth and account managers, the app state, the stored landingStep and the events recorded
 * under a name prefix.
 */
#include "app/shell/AppStateManager.h"
#include "app/shell/Shell.h"
#include "app/shell/UserDefaults.h"
#include "app/support/FakeServices.h"
#include "app/views/ContentViewModel.h"
#include "app/views/ProfileMenuViewModel.h"
#include "app/views/RecorderViewModel.h"
#include "audio/AudioRecorder.h"
#include "server/account/AccountManager.h"
#include "server/auth/AuthManager.h"
#include "server/upload/ThreadsUploadManager.h"

#include <gtest/gtest.h>

using namespace murmurix;
using namespace std::chrono_literals;
using server::AuthStatus;

namespace {

/// The main window's root and its profile card over the fake services, with the shell's user
/// defaults in a temporary file.
class MainWindowViewModelTest : public testing::Test {
protected:
    // Starting past onboarding makes any reset of it visible in the assertions.
    MainWindowViewModelTest() { appState.setHasCompletedOnboarding(true); }

    void open()
    {
        // The first call builds the container, and settle runs its pending work before any model
        // attaches.
        fake.container();
        fake.settle();
        content.setServices(&fake.container());
        content.setAppState(&appState);
        content.setShell(&shell);
        starter.setServices(&fake.container());
        menu.setServices(&fake.container());
        menu.setShell(&shell);
    }
    void record(std::chrono::milliseconds length)
    {
        starter.startRecording();
        fake.settle();
        // The recording must be running before the virtual clock moves, or length would measure
        // nothing.
        ASSERT_TRUE(recorder().isRecording());
        fake.advance(length);
    }
    audio::AudioRecorder& recorder() { return fake.container().audioRecorder(); }
    server::ThreadsUploadManager& uploads() { return fake.container().uploadManager(); }
    QString landingStep() const { return defaults.value(QStringLiteral("landingStep")).toString(); }

    test::FakeServices fake;
    // The defaults file lives in the fake's directory, so fake must be declared, and therefore
    // built, before defaults.
    shell::UserDefaults defaults{
        std::make_unique<QSettings>(QString::fromStdString(fake.dir.file("defaults.conf")), QSettings::IniFormat)};
    shell::AppStateManager appState{defaults};
    // The shell runs on the fake's scheduler, so its timers move with fake.advance.
    shell::Shell shell{defaults, appState, fake.scheduler};
    views::ContentViewModel content;
    views::RecorderViewModel starter;
    views::ProfileMenuViewModel menu;
};

// An absent or empty email gives A. Otherwise the first character is taken whole, upper-cased when
// it has an upper-case form, even when it spans several UTF-8 bytes; the four-byte character comes
// back unchanged.
TEST(ProfileInitial, IsTheEmailsFirstCharacterUpperCasedOrA)
{
    const struct {
        std::optional<std::string> email;
        const char* initial;
    } cases[] = {
        {std::nullopt, "A"}, {"", "A"}, {"kim@example.com", "K"}, {"7kim@example.com", "7"},
        {"\xC3\xA9lan@example.com", "\xC3\x89"}, {"\xF0\x9D\x92\x9C@example.com", "\xF0\x9D\x92\x9C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(views::ContentViewModel::initialOf(c.email).toStdString(), c.initial) << c.email.value_or("none");
}

TEST_F(MainWindowViewModelTest, TheInitialAndTheEmailFollowTheAccount)
{
    open();
    EXPECT_EQ(content.profileInitial().toStdString(), "A");
    EXPECT_EQ(menu.email().toStdString(), "");

    // Signs in at the fake and drops the services, so the next container call builds new ones that
    // see the sign-in from the start, with freshly attached models.
    fake.signIn();
    fake.services.reset();
    views::ContentViewModel signedIn;
    views::ProfileMenuViewModel card;
    fake.container();
    signedIn.setServices(&fake.container());
    card.setServices(&fake.container());
    fake.settle();
    // The new models follow the account: its email gives K as the initial and the full address on
    // the card.
    EXPECT_EQ(signedIn.profileInitial().toStdString(), "K");
    EXPECT_EQ(card.email().toStdString(), test::FakeServices::email);
}

TEST_F(MainWindowViewModelTest, OpeningWhileSignedOutLogsOutAndResetsOnboardingAtOnce)
{
    open();
    ASSERT_EQ(fake.container().authManager().status(), AuthStatus::deauthorized());
    // Appearing while the auth manager reports deauthorized logs the account out, clears
    // onboarding and stores login as the landing step.
    content.appeared();
    fake.settle();
    EXPECT_TRUE(fake.container().accountManager().isLoggedOut());
    EXPECT_FALSE(appState.hasCompletedOnboarding());
    EXPECT_EQ(landingStep().toStdString(), "login");
    EXPECT_EQ(fake.eventsStartingWith("mainWindow"), (std::vector<std::string>{"mainWindowOpened"}));
    content.disappeared();
    EXPECT_EQ(fake.eventsStartingWith("mainWindow"),
              (std::vector<std::string>{"mainWindowOpened", "mainWindowClosed"}));
}

// Signed out only until the keyring answers: the login screen shows meanwhile, but the stored
// onboarding stays complete and nothing logs out, so the sign-in comes back by itself.
TEST_F(MainWindowViewModelTest, AKeyringThatCannotBeReadAtStartIsNoLogOut)
{
    fake.signIn();
    fake.secrets.failEverything(keychain::KeychainStatus::timedOut);
    open();
    content.appeared();
    fake.settle();
    // Auth reads deauthorized because the keyring timed out, even though a sign-in is stored.
    ASSERT_EQ(fake.container().authManager().status(), AuthStatus::deauthorized());

    EXPECT_FALSE(fake.container().accountManager().isLoggedOut());
    EXPECT_TRUE(appState.hasCompletedOnboarding());
    EXPECT_EQ(landingStep().toStdString(), "login");

    fake.secrets.heal();
    // Once the keyring works again, the auth manager's retry after keychainRetryDelay finds the
    // stored sign-in.
    fake.advance(server::AuthManager::keychainRetryDelay);
    EXPECT_EQ(fake.container().authManager().status(), AuthStatus::authorized());
    EXPECT_FALSE(fake.container().accountManager().isLoggedOut());
    EXPECT_TRUE(appState.hasCompletedOnboarding());
}

TEST_F(MainWindowViewModelTest, ALostSignInDuringARecordingStopsAndKeepsIt)
{
    fake.signIn();
    open();
    content.appeared();
    record(4s);
    ASSERT_TRUE(appState.hasCompletedOnboarding());

    fake.container().authManager().updateAuthState(std::nullopt); // the server refused the refresh
    fake.advance(1s);
    // Losing the sign-in stops the running recording within a second and queues it for upload.
    EXPECT_FALSE(recorder().isRecording());
    ASSERT_EQ(uploads().queue().size(), 1u) << "the recording is kept";
    EXPECT_NEAR(uploads().queue().front().audioTrack.duration, 4.0, 0.05);
    EXPECT_EQ(fake.requestsTo("/v2/storage/sign-upload"), 0u) << "held until the next sign-in";
    EXPECT_FALSE(appState.hasCompletedOnboarding());
}

TEST_F(MainWindowViewModelTest, LogOutFromTheMenuKeepsTheRecordingThenReturnsToOnboarding)
{
    fake.signIn();
    open();
    record(4s);
    menu.appeared();
    // Logging out from the menu stops the recording, keeps it in the upload queue and sends the
    // landing step back to login.
    menu.logOut();
    fake.advance(1s);
    menu.disappeared();

    EXPECT_FALSE(recorder().isRecording());
    EXPECT_EQ(uploads().queue().size(), 1u);
    EXPECT_EQ(fake.container().authManager().status(), AuthStatus::deauthorized());
    EXPECT_EQ(landingStep().toStdString(), "login");
    EXPECT_EQ(fake.eventsStartingWith("screenRecordingProfileMenu"),
              (std::vector<std::string>{"screenRecordingProfileMenuOpened", "screenRecordingProfileMenuLogoutClicked",
                                        "screenRecordingProfileMenuClosed"}));
}

TEST_F(MainWindowViewModelTest, TheMenuOpensAndClosesWithTheButtonAndSettingsIsReported)
{
    open();
    EXPECT_FALSE(content.showMenu());
    content.toggleMenu();
    EXPECT_TRUE(content.showMenu());
    content.toggleMenu();
    EXPECT_FALSE(content.showMenu());
    // Settings only records an event. Toggling the menu records nothing under this prefix.
    menu.settingsTapped();
    EXPECT_EQ(fake.eventsStartingWith("screenRecordingProfileMenu"),
              (std::vector<std::string>{"screenRecordingProfileMenuSettingsClicked"}));
}

} // namespace
