// The auth manager over a keyring that is locked, slow or missing: nothing it cannot read is
// taken for "signed out", and nothing it could not save is forgotten.

#include "AuthManagerFixture.h"

#include <thread>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using keychain::FakeSecretStore;
using keychain::KeychainStatus;
using Operation = FakeSecretStore::Operation;

namespace {

using AuthManagerKeychainTest = test::AuthManagerFixture;

// Counts the matches of part in text. Each search restarts one character past the last match, so
// overlapping matches count too: "aa" in "aaa" gives 2.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// One way the keyring can fail at launch, with the timeline by which the stored sign-in must still
// be read; all times are measured from startManager.
struct UnreadableCase {
    const char* name;
    KeychainStatus failure;
    // The time at which the fake keyring starts answering again.
    std::chrono::seconds healedAt;
    // Whether the test then calls keyringAppeared, as only the missing-service case does.
    bool announced;
    // When set, a time after healing at which the manager must still be signed out, showing that
    // the read waited.
    std::optional<std::chrono::seconds> stillOutAt;
    // The time by which the stored sign-in must have been read and refreshed.
    std::chrono::seconds readBy;
};
// Lets gtest print the case name for this parameter.
void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

class AuthManagerUnreadableTest : public test::AuthManagerFixture, public testing::WithParamInterface<UnreadableCase> {};

TEST_P(AuthManagerUnreadableTest, WritesNothingAndUsesTheSignInOnceItCanBeRead)
{
    const UnreadableCase& c = GetParam();
    const AuthProvision saved = provision(1h);
    saveSignedIn(saved);
    // Counted after seeding, so the seeding's own writes are not held against the manager.
    const std::size_t writesBefore = secrets.callCount(Operation::addOrReplace);
    secrets.failEverything(c.failure);
    testing::internal::CaptureStdout();
    startManager();
    // Once read, the stored token is refreshed before it is used: what was written by then counts.
    std::optional<std::size_t> writesWhenRead;
    // Only the first refreshing status records the count; later ones leave it as it was.
    QObject::connect(manager.get(), &AuthManager::statusChanged, manager.get(), [&] {
        if (manager->status().kind() == AuthStatus::Case::refreshing && !writesWhenRead)
            writesWhenRead = secrets.callCount(Operation::addOrReplace);
    });

    // Signed out meanwhile; the main window logs out as it does for every signed-out device.
    EXPECT_EQ(manager->status(), AuthStatus::deauthorized());
    // These two calls would erase the stored sign-in if the unreadable keyring were taken for an
    // empty one; the checks below show they did not.
    manager->updateAuthState(std::nullopt);
    manager->saveState();
    scheduler.advance(c.healedAt);
    secrets.heal();
    if (c.announced)
        manager->keyringAppeared();
    // Runs what healing or the announcement made due. In the missing-service case this is the read
    // itself, which is why its readBy equals healedAt.
    scheduler.runPending();
    if (c.stillOutAt) {
        // Slow case: at 119 s the manager is still signed out, so the read waits for the periodic
        // check, which falls before the 121 s deadline.
        scheduler.advance(*c.stillOutAt - c.healedAt);
        EXPECT_EQ(manager->status(), AuthStatus::deauthorized());
    }
    // Advances only what is left until readBy, since earlier steps already moved the clock; the
    // locked case has used 2 s, so 4 s more.
    scheduler.advance(c.readBy - scheduler.elapsed());
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(manager->status(), AuthStatus::authorized());
    EXPECT_EQ(manager->state().deviceId, deviceId);
    ASSERT_TRUE(manager->state().provision);
    EXPECT_EQ(manager->state().provision->id, saved.id) << "the stored sign-in";
    EXPECT_EQ(manager->state().provision->refreshInfo, saved.refreshInfo);
    EXPECT_EQ(tokens.authToken(), manager->state().provision->authInfo.jwt);
    // If no refreshing status was ever seen, writesWhenRead stays empty and this comparison fails.
    EXPECT_EQ(writesWhenRead, writesBefore) << "nothing was written before it was read";
    EXPECT_EQ(savedProvision(), manager->state().provision->serialized());
    // However many reads failed, the failure reaches the remote log once.
    EXPECT_EQ(occurrences(debug.remoteLog(), "Could not read the sign-in from the keyring"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    UntilTheKeyringAnswers, AuthManagerUnreadableTest,
    testing::Values(UnreadableCase{"LockedThenReadAFewSecondsLater", KeychainStatus::locked, 2s, false, std::nullopt, 6s},
                    UnreadableCase{"SlowThenReadAtThePeriodicCheck", KeychainStatus::timedOut, 10s, false, 119s, 121s},
                    UnreadableCase{"MissingThenReadWhenItAppears", KeychainStatus::serviceUnavailable, 10s, true,
                                   std::nullopt, 10s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthManagerKeychainTest, ASignInMadeBeforeTheKeyringCouldBeReadIsSavedUnderTheStoredDeviceId)
{
    // The stored sign-in expired 60 s ago.
    saveSignedIn(provision(-60s));
    secrets.failEverything(KeychainStatus::locked);
    testing::internal::CaptureStdout();
    startManager();
    // A newer sign-in is made while the stored one still cannot be read.
    const AuthProvision signedIn = provision(1h, "email");
    manager->updateAuthState(signedIn);
    manager->saveState();
    scheduler.advance(10s);
    secrets.heal();
    // Two minutes after healing take in a periodic check, which reads the keyring and saves.
    scheduler.advance(2min);
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(manager->state(), (AuthState{deviceId, signedIn})) << "the newer sign-in wins";
    EXPECT_EQ(savedProvision(), signedIn.serialized());
    // The keychain keeps the stored device id, not a new one made while it was locked.
    EXPECT_EQ(keychainItem(AuthState::deviceIdKey()), deviceId);
}

TEST_F(AuthManagerKeychainTest, ASaveThatFailsIsLoggedAndTriedAgainAtTheNextCheck)
{
    startManager();
    // Only the next save fails; later saves succeed.
    secrets.failNext(Operation::addOrReplace, KeychainStatus::locked);
    const AuthProvision signedIn = provision(1h);
    manager->updateAuthState(signedIn);
    testing::internal::CaptureStdout();
    manager->saveState();
    scheduler.runPending();
    testing::internal::GetCapturedStdout();
    EXPECT_NE(debug.remoteLog().find("Could not save the sign-in to the keyring; trying again at the next check"),
              std::string::npos);
    // The failed save wrote nothing, not even the device id.
    EXPECT_EQ(keychainItem(AuthState::deviceIdKey()), std::nullopt);

    // Two minutes reach the next periodic check, which tries the save again.
    scheduler.advance(2min);
    EXPECT_EQ(keychainItem(AuthState::deviceIdKey()), manager->state().deviceId);
    EXPECT_EQ(savedProvision(), signedIn.serialized());
}

TEST_F(AuthManagerKeychainTest, TheMainThreadNeverCallsTheKeyring)
{
    foundation::SecureStorageQueue ownThread(storage, scheduler);
    // The keyring is seeded from another thread so that the seeding is not recorded as a call from
    // the test thread.
    std::thread([&] { saveSignedIn(provision(-60s)); }).join();
    manager = std::make_unique<AuthManager>(api, tokens, ownThread, scheduler, &resume, reporting());
    // Alternates draining the queue and moving the clock, so the read, the refresh and the save
    // each get their turn.
    for (int i = 0; i < 5; ++i) {
        ownThread.waitUntilIdle();
        scheduler.advance(1s);
    }
    ownThread.waitUntilIdle();

    // callingThreads holds each thread that called the fake store; the test thread must not be
    // among them.
    EXPECT_EQ(secrets.callingThreads().count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(manager->status(), AuthStatus::authorized());
    EXPECT_EQ(requestTimes("/v2/auth/refresh").size(), 1u);
    EXPECT_EQ(savedProvision(), manager->state().provision->serialized()) << "the refreshed token was saved";
    // The manager is destroyed before ownThread, which it was built with, goes out of scope.
    manager.reset();
}

} // namespace
