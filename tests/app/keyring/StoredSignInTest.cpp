// The stored sign-in when the keyring misbehaves at start, on the real GNOME Keyring: the
// application's services with the main window's and the login screen's view models over it, on
// virtual time (each keyring call itself waits in real time, bounded by the store's timeout).

#include "support/KeyringDaemon.h"

#include "app/shell/AppStateManager.h"
#include "app/shell/Shell.h"
#include "app/shell/UserDefaults.h"
#include "app/support/FakeServices.h"
#include "app/views/ContentViewModel.h"
#include "app/views/LoginViewModel.h"
#include "foundation/SecureStorageKeychainService.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "server/account/AccountManager.h"
#include "server/auth/AuthManager.h"

#include <gtest/gtest.h>

using namespace murmurix;
using namespace std::chrono_literals;
using server::AuthManager;
using server::AuthState;
using server::AuthStatus;

namespace murmurix::server {

// Which device and whether signed in; never the tokens.
void PrintTo(const AuthState& state, std::ostream* out)
{
    *out << "device=" << state.deviceId << " provision=" << (state.provision ? "yes" : "no");
}

} // namespace murmurix::server

namespace {

class StoredSignInTest : public testing::Test {
protected:
    StoredSignInTest() { appState.setHasCompletedOnboarding(true); }
    ~StoredSignInTest() override { fake.services.reset(); }

    /// The state an earlier run saved: signed in, with a token valid for an hour.
    AuthState saveSignedIn()
    {
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(fake.scheduler.wallNow().time_since_epoch()).count();
        AuthState state{"dae6c1f0-4b7e-4c2a-9f3d-1e5b9a8c7d6e",
                        server::AuthProvision::fromTokens(test::FakeServices::accessToken(now + 3600),
                                                          test::FakeServices::refreshToken(now + 86400))};
        keychain::LibsecretSecretStore earlierRun;
        foundation::SecureStorageKeychainService storage(earlierRun);
        EXPECT_TRUE(state.save(storage));
        return state;
    }
    /// What the keyring holds now, read by a store of its own as the next launch would.
    AuthState storedState()
    {
        keychain::LibsecretSecretStore nextRun;
        foundation::SecureStorageKeychainService stored(nextRun);
        auto loaded = AuthState::load(stored);
        EXPECT_TRUE(loaded.ok() && loaded.value()) << (loaded.ok() ? "nothing stored" : loaded.error());
        return loaded.ok() && loaded.value() ? *loaded.value() : AuthState{};
    }

    /// Launches the services and opens the main window, as a start with onboarding complete does.
    void launch()
    {
        shell::DependencyContainer::Environment env = fake.environment();
        env.secretStore = &keyring;
        fake.services = std::make_unique<shell::DependencyContainer>(env);
        content.setServices(fake.services.get());
        content.setAppState(&appState);
        content.setShell(&shell);
        content.appeared();
        fake.settle();
    }
    AuthManager& auth() { return fake.services->authManager(); }
    /// The same device and sign-in as `saved`; its access token was refreshed once it was read.
    static void expectSameSignIn(const AuthState& state, const AuthState& saved)
    {
        EXPECT_EQ(state.deviceId, saved.deviceId);
        ASSERT_TRUE(state.provision && saved.provision);
        EXPECT_EQ(state.provision->id, saved.provision->id);
        EXPECT_EQ(state.provision->refreshInfo, saved.provision->refreshInfo);
    }
    /// The view models and the stored user defaults show no log-out.
    void expectNoLogOut()
    {
        EXPECT_FALSE(fake.services->accountManager().isLoggedOut());
        EXPECT_TRUE(defaults.boolValue(shell::UserDefaults::hasCompletedOnboarding));
    }

    test::FakeServices fake;
    // The launch's own store, which opens its connection at its first call.
    keychain::LibsecretSecretStore keyring{1000ms};
    shell::UserDefaults defaults{
        std::make_unique<QSettings>(QString::fromStdString(fake.dir.file("defaults.conf")), QSettings::IniFormat)};
    shell::AppStateManager appState{defaults};
    shell::Shell shell{defaults, appState, fake.scheduler};
    views::ContentViewModel content;
};

// The keyring daemon died before the start and the session bus started a new one, which keeps
// the keyring locked until the user unlocks it. Until then nothing may be written over the
// stored device id and sign-in; once unlocked, the next check reads them back.
TEST_F(StoredSignInTest, IsKeptThroughAKeyringRestartedLockedAndReadOnceUnlocked)
{
    const AuthState saved = saveSignedIn();
    ASSERT_TRUE(test::stopKeyringDaemon());

    launch();
    EXPECT_EQ(auth().status(), AuthStatus::deauthorized());
    EXPECT_TRUE(auth().isAwaitingStoredSignIn());
    expectNoLogOut();
    fake.advance(AuthManager::keychainRetryDelay);
    fake.advance(AuthManager::refreshTokenCheckInterval);
    EXPECT_EQ(auth().status(), AuthStatus::deauthorized()) << "still locked";

    ASSERT_EQ(test::unlockLoginKeyring(test::keyringPassword()), "");
    fake.advance(AuthManager::refreshTokenCheckInterval);
    EXPECT_EQ(auth().status(), AuthStatus::authorized());
    expectSameSignIn(auth().state(), saved);
    expectNoLogOut();
    EXPECT_EQ(storedState(), auth().state());
}

// The keyring daemon froze for longer than a keyring call may wait, at start: the login screen
// that shows meanwhile gives way by itself once the daemon answers again.
TEST_F(StoredSignInTest, ComesBackToTheLoginScreenAfterTheKeyringFroze)
{
    const AuthState saved = saveSignedIn();
    ASSERT_TRUE(test::freezeKeyringDaemon(true));

    launch();
    EXPECT_EQ(auth().status(), AuthStatus::deauthorized());
    expectNoLogOut();
    EXPECT_EQ(defaults.value(shell::UserDefaults::landingStep).toString(), "login");
    app::LoginViewModel login;
    login.setServices(fake.services.get());
    fake.settle();
    EXPECT_FALSE(login.isLoggedIn());

    ASSERT_TRUE(test::freezeKeyringDaemon(false));
    fake.advance(AuthManager::keychainRetryDelay);
    EXPECT_EQ(auth().status(), AuthStatus::authorized());
    EXPECT_TRUE(login.isLoggedIn());
    expectNoLogOut();
    expectSameSignIn(storedState(), saved);
}

} // namespace
