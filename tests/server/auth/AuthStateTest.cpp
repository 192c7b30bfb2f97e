/*
 * Checks how an AuthState, a device id plus an optional AuthProvision, is saved to and loaded from
 * the keychain through SecureStorageKeychainService over a FakeSecretStore. save writes two items:
 * the device id, and the provision's serialized text, which is empty when signed out. load reads
 * both items and returns a Result, so a keychain that cannot be read stays distinct from an empty
 * one. Failures are injected with failNext or failEverything and cleared with heal. Stdout is
 * captured both to silence failure messages and to prove that no token text reaches output or the
 * remote log.
 */
#include "server/auth/AuthState.h"
#include "TestTokens.h"

#include "foundation/Debug.h"
#include "foundation/SecureStorageKeychainService.h"
#include "platform/keychain/FakeSecretStore.h"
#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using keychain::FakeSecretStore;
using keychain::KeychainStatus;

namespace {

class AuthStateTest : public testing::Test {
protected:
    // Reads the raw item from the fake store under the service name, bypassing AuthState, so tests
    // see the exact layout on disk; a failed copy gives nullopt.
    std::optional<std::string> stored(const std::string& account)
    {
        auto copied = secrets.copyMatching({"murmurix-mac", account});
        return copied.ok() ? std::optional(copied.data) : std::nullopt;
    }

    runtime::VirtualScheduler clock;
    std::string access = test::makeToken(test::accessClaims(test::unixSeconds(clock.wallNow() + 10min)));
    std::string refresh = test::makeToken(test::refreshClaims(test::unixSeconds(clock.wallNow() + 30min)));
    // Dereferenced unchecked, since the fixture tokens are built to decode.
    AuthProvision provision = *AuthProvision::fromTokens(access, refresh);
    const std::string deviceId = "0b7e4c2a-1f3d-4e5b-9a8c-7d6e5f4a3b2c";

    FakeSecretStore secrets;
    // storage writes through to secrets, so the fake store's contents and its injected failures
    // reveal what save and load did.
    foundation::SecureStorageKeychainService storage{secrets};
};

TEST_F(AuthStateTest, KeychainLayoutOfASignedInState)
{
    AuthState{deviceId, provision}.save(storage);
    // Earlier versions wrote these exact names: changing them signs every user out.
    EXPECT_EQ(stored("auth_idqR7#mK2!vL9%nH4="), deviceId);
    EXPECT_EQ(stored("auth_provisionqR7#mK2!vL9%nH4="), provision.id + "|" + refresh + "|" + access);
    // Exactly two items, so nothing else is written beside the device id and the provision.
    EXPECT_EQ(secrets.itemCount(), 2u);
}

TEST_F(AuthStateTest, SavedStatesLoadBack)
{
    AuthState signedIn{deviceId, provision};
    signedIn.save(storage);
    EXPECT_EQ(AuthState::load(storage).value(), signedIn);

    AuthState signedOut{deviceId, std::nullopt};
    signedOut.save(storage);
    // Signing out stores the provision item as empty text rather than deleting it, and load turns
    // that empty text back into no provision.
    EXPECT_EQ(stored(AuthState::provisionKey()), "");
    EXPECT_EQ(AuthState::load(storage).value(), signedOut);
}

TEST_F(AuthStateTest, LoadingPartialOrDamagedItems)
{
    const struct {
        const char* name;
        std::optional<std::string> deviceIdItem;
        std::optional<std::string> provisionItem;
        // A nullopt expectation means the load succeeds but finds no state.
        std::optional<AuthState> expected;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt},
        {"only the provision", std::nullopt, provision.serialized(), std::nullopt},
        {"only the device id", deviceId, std::nullopt, AuthState{deviceId, std::nullopt}},
        {"damaged provision", deviceId, provision.serialized().substr(0, 60), AuthState{deviceId, std::nullopt}},
        {"provision of two parts", deviceId, "id|" + refresh, AuthState{deviceId, std::nullopt}},
        {"provision not UTF-8", deviceId, std::string("\xFF|x|y"), AuthState{deviceId, std::nullopt}},
    };
    // Without a device id there is no state, even when a valid provision is present. With a device
    // id, a provision that fails fromSerialized is dropped, giving a signed-out state instead of a
    // failed load.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case shadows the fixture's members, so items from one case never
        // reach the next.
        FakeSecretStore secrets;
        foundation::SecureStorageKeychainService storage{secrets};
        if (c.deviceIdItem)
            secrets.addOrReplace({"murmurix-mac", AuthState::deviceIdKey()}, *c.deviceIdItem);
        if (c.provisionItem)
            secrets.addOrReplace({"murmurix-mac", AuthState::provisionKey()}, *c.provisionItem);
        // Damaged items make load print a message; the capture only keeps test output quiet.
        testing::internal::CaptureStdout();
        EXPECT_EQ(AuthState::load(storage).value(), c.expected);
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(AuthStateTest, AKeychainThatCannotBeReadIsNotTakenForAnEmptyOne)
{
    AuthState{deviceId, provision}.save(storage);
    // Each of these statuses means the keychain is there but cannot be read at the moment.
    for (KeychainStatus status : {KeychainStatus::locked, KeychainStatus::timedOut, KeychainStatus::serviceUnavailable}) {
        // Only the next copyMatching fails, which is the load's first read.
        secrets.failNext(FakeSecretStore::Operation::copyMatching, status);
        testing::internal::CaptureStdout();
        auto loaded = AuthState::load(storage);
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(loaded.ok());
        // The error text must carry the keychain's numeric status code, which is searched for in
        // its decimal form.
        EXPECT_NE(loaded.error().find(std::to_string(keychain::statusCode(status))), std::string::npos) << loaded.error();
    }
    // Once the injected failures are used up, the same store loads the saved state again, so the
    // failed loads changed nothing.
    EXPECT_EQ(AuthState::load(storage).value(), (AuthState{deviceId, provision}));
}

// Reads the store beneath, except the sign-in, whose read fails: the device id reads well and
// only the second read of a load fails.
class SignInUnreadable final : public foundation::SecureStorageService {
public:
    // Keeps only a reference, so the wrapped store must outlive the wrapper.
    explicit SignInUnreadable(foundation::SecureStorageService& store) : store_(store) {}
    bool set(const std::optional<std::string>& value, const std::string& key) override { return store_.set(value, key); }
    std::optional<std::string> get(const std::string& key) override { return store_.get(key); }
    // Only read is diverted while set and get pass through, so this test only fails if load reads
    // the provision through read.
    foundation::SecureStorageRead read(const std::string& key) override
    {
        if (key == AuthState::provisionKey())
            return {foundation::SecureStorageRead::Outcome::failed, {}, "the keyring is locked"};
        return store_.read(key);
    }

private:
    foundation::SecureStorageService& store_;
};

TEST_F(AuthStateTest, ASignInThatCannotBeReadFailsTheLoadAlthoughTheDeviceIdWasRead)
{
    AuthState{deviceId, provision}.save(storage);
    SignInUnreadable unreadable(storage);
    auto loaded = AuthState::load(unreadable);
    ASSERT_FALSE(loaded.ok()) << "taken for a signed-out state, which the next save would store";
    // The wrapper's message reaches the caller unchanged as the error.
    EXPECT_EQ(loaded.error(), "the keyring is locked");
}

TEST_F(AuthStateTest, FailedSaveKeepsWhatTheKeychainHeld)
{
    AuthState{deviceId, provision}.save(storage);
    // Every store operation fails with timedOut until heal is called.
    secrets.failEverything(KeychainStatus::timedOut);
    testing::internal::CaptureStdout();
    // save reports failure by returning false. A different device id and a signed-out state would
    // show up on reload if either item had been partly written.
    EXPECT_FALSE((AuthState{"other-device", std::nullopt}.save(storage)));
    testing::internal::GetCapturedStdout();
    secrets.heal();
    // After heal the first state loads unchanged, so the failed save wrote neither item.
    EXPECT_EQ(AuthState::load(storage).value(), (AuthState{deviceId, provision}));
}

TEST_F(AuthStateTest, TokensNeverReachStandardOutputOrTheLog)
{
    // The log is read before and sliced afterwards, so only text added by this test is searched.
    std::string logBefore = foundation::Debug::shared().remoteLog();
    testing::internal::CaptureStdout();
    {
        // Every kind of failure the keychain can give, on save and on load.
        for (KeychainStatus status : {KeychainStatus::timedOut, KeychainStatus::locked, KeychainStatus::serviceUnavailable,
                                      KeychainStatus::failed}) {
            // Failing every operation sends both save and load down their error paths for each
            // status in turn.
            secrets.failEverything(status);
            AuthState{deviceId, provision}.save(storage);
            AuthState::load(storage);
        }
        secrets.heal();
        AuthState{deviceId, provision}.save(storage);
        // After a good save this fails the device id read of the next load.
        secrets.failNext(FakeSecretStore::Operation::copyMatching, KeychainStatus::locked);
        AuthState::load(storage);
        // A trailing 0xFF byte makes the stored text invalid UTF-8, which drives load into its
        // decode-failure message.
        secrets.addOrReplace({"murmurix-mac", AuthState::provisionKey()}, provision.serialized() + "\xFF");
        AuthState::load(storage);
    }
    std::string printed = testing::internal::GetCapturedStdout();
    std::string logged = foundation::Debug::shared().remoteLog().substr(logBefore.size());

    // These messages prove that the failure paths really ran; without them the absence checks
    // below would pass trivially.
    ASSERT_NE(printed.find("SecureStorage: Failed to add item"), std::string::npos) << "failures were not exercised";
    ASSERT_NE(printed.find("SecureStorage: Failed to decode retrieved data"), std::string::npos);
    // The provision id is searched for too, along with both tokens and the refresh secret.
    for (const std::string& secret : {access, refresh, std::string("rt-SECRET-91b2"), provision.id}) {
        EXPECT_EQ(printed.find(secret), std::string::npos) << "printed: " << secret;
        EXPECT_EQ(logged.find(secret), std::string::npos) << "logged: " << secret;
    }
    // No fragment of a token either: its payload part carries the refresh secret.
    std::string refreshPayload = refresh.substr(refresh.find('.') + 1, 16);
    // The 16 characters right after the first dot are the start of the refresh token's base64url
    // payload.
    EXPECT_EQ(printed.find(refreshPayload), std::string::npos);
}

} // namespace
