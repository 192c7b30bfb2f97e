// Which window a stored sign-in leads to at start, with the real screens that the window
// manager builds over the fake services.

#include "app/shell/WindowManagerFixture.h"
#include "server/account/AccountManager.h"
#include "server/auth/AuthManager.h"

namespace murmurix::test {
namespace {

using namespace std::chrono_literals;

class SignInWindowsTest : public WindowManagerFixture {
protected:
    void startApp(bool onboardingCompleted)
    {
        roots = shell::WindowManager::defaultRoots();
        start(onboardingCompleted, true);
        shell.shell.setCapturePermissions({permissions.get(), &capture, nullptr});
        shell.services.settle();
        advance(300);
    }
    bool storedOnboardingCompleted() const { return shell.defaults.boolValue(shell::UserDefaults::hasCompletedOnboarding); }
    std::string landingStep() const { return shell.defaults.value(shell::UserDefaults::landingStep).toString().toStdString(); }
};

// The stored sign-in is read late: the login screen shows meanwhile and gives way to the main
// window by itself once it can be read, and the stored onboarding is never reset.
TEST_F(SignInWindowsTest, TheLoginScreenGivesWayOnceTheStoredSignInIsRead)
{
    shell.services.signIn();
    shell.services.secrets.failEverything(keychain::KeychainStatus::timedOut);
    startApp(true);
    advance(300);
    EXPECT_TRUE(shown(WindowType::onboarding));
    EXPECT_FALSE(window(WindowType::main));
    EXPECT_EQ(landingStep(), "login");
    EXPECT_TRUE(storedOnboardingCompleted());

    shell.services.secrets.heal();
    shell.services.advance(server::AuthManager::keychainRetryDelay);
    advance(300);
    EXPECT_TRUE(shown(WindowType::main));
    EXPECT_FALSE(window(WindowType::onboarding));
    EXPECT_TRUE(storedOnboardingCompleted());
    EXPECT_FALSE(shell.services.container().accountManager().isLoggedOut());
}

// An earlier start reset the onboarding although the sign-in was kept: the login screen that
// this start shows gives way to the sign-in, read before the screen was built, instead of
// asking for a new QR code.
TEST_F(SignInWindowsTest, AResetOnboardingWithAStoredSignInEndsAtTheMainWindow)
{
    shell.services.signIn();
    shell.defaults.setValue(shell::UserDefaults::landingStep, QStringLiteral("login"));
    shell.services.container();
    shell.services.settle();
    ASSERT_EQ(shell.services.container().authManager().status(), server::AuthStatus::authorized());
    startApp(false);
    advance(300);
    EXPECT_TRUE(shown(WindowType::main));
    EXPECT_FALSE(window(WindowType::onboarding));
    EXPECT_TRUE(storedOnboardingCompleted());
}

} // namespace
} // namespace murmurix::test
