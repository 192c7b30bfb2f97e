#include "app/shell/UploadQueueGate.h"
#include "server/upload/UploadFixture.h"
#include "support/FileSizeLimit.h"

#include <cstdio>

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using shell::UploadQueueGate;
using Answer = http::FakeHttpClient::Answer;

namespace {

class UploadQueueGateTest : public test::UploadFixture {
protected:
    UploadQueueGateTest() { tokens.setAuthToken(std::nullopt); }

    void open()
    {
        start();
        gate = std::make_unique<UploadQueueGate>(*manager);
    }
    /// A quit and a new start; the gate hears of the signed-in account in the same turn, before
    /// the queue has read what it stored, as at a real start.
    void reopen()
    {
        gate.reset();
        restart();
        gate = std::make_unique<UploadQueueGate>(*manager);
    }
    /// What the auth manager does in one turn: tells who is signed in, then installs the tokens.
    void signedIn(const std::optional<std::string>& account)
    {
        gate->signedInAccountChanged(account);
        tokens.setAuthToken(account ? std::optional<std::string>("token-" + *account) : std::nullopt);
    }
    std::size_t threads() const { return count("/v2/threads"); }
    std::vector<std::string> heldAccounts() const
    {
        std::vector<std::string> out;
        for (const auto& held : manager->heldItems())
            out.push_back(held.accountId);
        return out;
    }
    /// The token every request to the API carried, in order ("none" without one).
    std::vector<std::string> tokensSent() const
    {
        std::vector<std::string> out;
        for (const auto& sent : http.requests()) {
            if (sent.request.method == http::Method::put)
                continue; // the storage address carries no token
            std::string token = "none";
            for (const auto& [name, value] : sent.request.headers)
                if (name == "Authorization")
                    token = value.substr(std::string("Bearer ").size());
            out.push_back(token);
        }
        return out;
    }

    std::unique_ptr<UploadQueueGate> gate;
};

TEST_F(UploadQueueGateTest, NothingIsSentBeforeTheFirstSignInAndAnUnownedQueueGoesToIt)
{
    open();
    audio::AudioTrack restored = recording();
    manager->enqueue(restored);
    settle();
    EXPECT_TRUE(http.requests().empty());

    signedIn("A");
    settle();
    EXPECT_EQ(threads(), 1u);
    EXPECT_FALSE(exists(restored));
    EXPECT_EQ(storage->get<std::string>(ThreadsUploadManager::ownerStorageKey), "A");
}

TEST_F(UploadQueueGateTest, SignedOutTheQueueWaitsAndTheSameAccountSendsItLater)
{
    open();
    signedIn("A");
    signedIn(std::nullopt);
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    settle();
    EXPECT_TRUE(http.requests().empty());
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle) << "held, not failed";

    reopen();
    settle();
    EXPECT_TRUE(http.requests().empty()) << "held again after a restart";
    signedIn("A");
    settle();
    EXPECT_EQ(threads(), 1u);
    EXPECT_TRUE(manager->heldItems().empty());
}

TEST_F(UploadQueueGateTest, AnotherAccountNeverSendsThePreviousAccountsRecordings)
{
    open();
    signedIn("A");
    signedIn(std::nullopt);
    audio::AudioTrack first = recording(), second = recording();
    manager->enqueue(first);
    manager->enqueue(second);

    reopen(); // the owner survives a restart
    signedIn("B");
    settle();
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_TRUE(http.requests().empty());
    EXPECT_EQ(heldAccounts(), (std::vector<std::string>{"A", "A"}));
    EXPECT_TRUE(exists(first));
    EXPECT_TRUE(exists(second));

    audio::AudioTrack own = recording();
    manager->enqueue(own);
    settle();
    EXPECT_EQ(threads(), 1u) << "B's own recording goes out";
    EXPECT_FALSE(exists(own));

    signedIn(std::nullopt);
    signedIn("A");
    settle();
    EXPECT_EQ(threads(), 3u) << "A's recordings go out once A is back";
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
    EXPECT_TRUE(manager->heldItems().empty());
    EXPECT_EQ(tokensSent(), (std::vector<std::string>{"token-B", "token-B", "token-B", "token-A", "token-A", "token-A",
                                                      "token-A", "token-A", "token-A"}));
}

// The recordings set aside for A stay in the recordings folder; a start while B is signed in
// must not take them for recordings that no item refers to.
TEST_F(UploadQueueGateTest, AStartWhileAnotherAccountIsSignedInLeavesTheHeldRecordingsAlone)
{
    open();
    signedIn("A");
    settle();
    signedIn(std::nullopt);
    const foundation::StoragePath path{"/1.5", "ogg"};
    opusRecording(path, 4.0);
    audio::AudioTrack track = audio::AudioTrack::make(4.0, path);
    manager->enqueue(track);
    signedIn("B");
    settle();
    ASSERT_EQ(heldAccounts(), std::vector<std::string>{"A"});

    reopen();
    signedIn("B");
    settle();
    EXPECT_TRUE(http.requests().empty());
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_EQ(heldAccounts(), std::vector<std::string>{"A"});
    EXPECT_TRUE(exists(track));

    reopen();
    signedIn(std::nullopt);
    signedIn("A");
    settle();
    EXPECT_EQ(threads(), 1u);
    EXPECT_FALSE(exists(track));
    EXPECT_EQ(tokensSent(), (std::vector<std::string>{"token-A", "token-A", "token-A"}));
}

TEST_F(UploadQueueGateTest, AHeldRecordingWhoseFileIsGoneIsDroppedNotRetried)
{
    open();
    signedIn("A");
    settle();
    signedIn(std::nullopt);
    audio::AudioTrack gone = recording(), kept = recording();
    manager->enqueue(gone);
    manager->enqueue(kept);
    signedIn("B");
    settle();
    std::remove(files.fullPath(gone.path)->c_str());

    testing::internal::CaptureStdout();
    signedIn(std::nullopt);
    signedIn("A");
    settle();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("dropped a held recording whose file is gone: " + gone.path.path), std::string::npos)
        << printed;
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle) << "not paused on the missing file";
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_TRUE(manager->heldItems().empty());
    EXPECT_EQ(threads(), 1u);
    EXPECT_EQ(puts(), 1u);
}

TEST_F(UploadQueueGateTest, SigningOutDuringAnUploadCountsNoRetryAndResumesAfterSignIn)
{
    open();
    fault("/v2/jobs/transcribe", Answer::json(401, R"({"error":{"message":"expired"}})").after(1s));
    manager->enqueue(recording());
    signedIn("A");
    scheduler.advance(10ms);
    ASSERT_EQ(manager->state().kind, UploadState::Kind::uploading);
    signedIn(std::nullopt);
    scheduler.advance(2s);
    settle();
    ASSERT_EQ(manager->queue().size(), 1u);
    EXPECT_EQ(manager->queue().front().retryCount, 0);
    signedIn("A");
    settle();
    EXPECT_EQ(threads(), 1u);
}

struct SwitchCase {
    const char* name;
    /// The request in flight when the account changes (its answer comes 1 s later); none: the
    /// pass has just begun and sent nothing.
    const char* inFlight;
    /// A signs out before B signs in.
    bool signOutFirst;
    /// The requests A's recording still needs when A is back.
    std::vector<std::string> afterReturn;
};

class UploadQueueGateSwitchTest : public UploadQueueGateTest, public testing::WithParamInterface<SwitchCase> {};

// A's recording is on its way when B signs in: the pass stops before its next request, the stage
// in flight completes for A, and the rest goes out with A's token once A is back. B's token is
// never sent for it.
TEST_P(UploadQueueGateSwitchTest, ARecordingOnItsWayWhenTheAccountChangesEndsAsOneThreadOfItsOwner)
{
    const SwitchCase& c = GetParam();
    open();
    signedIn("A");
    settle();
    auto switchToB = [&] {
        if (c.signOutFirst)
            signedIn(std::nullopt);
        signedIn("B");
    };
    bool switched = false;
    if (c.inFlight) {
        // The first such request is answered as usual, a second later.
        http.setHandler([this, inFlight = std::string(c.inFlight), delayed = false](
                            const http::FakeHttpClient::Recorded& sent) mutable {
            Answer usual = answer(sent);
            if (delayed || !test::endsWith(sent.request.url, inFlight))
                return usual;
            delayed = true;
            return usual.after(1s);
        });
    } else {
        QObject::connect(manager.get(), &ThreadsUploadManager::stateChanged, [&] {
            if (!switched && manager->state().kind == UploadState::Kind::uploading) {
                switched = true;
                switchToB();
            }
        });
    }
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    scheduler.advance(10ms);
    if (c.inFlight) {
        switchToB();
        switched = true;
    }
    scheduler.advance(2s);
    settle();
    ASSERT_TRUE(switched);
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
    for (const std::string& token : tokensSent())
        EXPECT_EQ(token, "token-A");
    const std::size_t sentBeforeReturn = http.requests().size();

    signedIn(std::nullopt);
    signedIn("A");
    settle();
    std::vector<std::string> after;
    for (std::size_t i = sentBeforeReturn; i < http.requests().size(); ++i) {
        const std::string& url = http.requests()[i].request.url;
        after.push_back(url.substr(url.find('/', 7)));
    }
    EXPECT_EQ(after, c.afterReturn);
    EXPECT_EQ(threads(), 1u);
    EXPECT_LE(puts(), 1u);
    EXPECT_FALSE(exists(track));
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_TRUE(manager->heldItems().empty());
    for (const std::string& token : tokensSent())
        EXPECT_EQ(token, "token-A");
}

INSTANTIATE_TEST_SUITE_P(
    Stages, UploadQueueGateSwitchTest,
    testing::Values(
        SwitchCase{"PassJustBegun", nullptr, false,
                   {"/v2/storage/sign-upload", "/put/1", "/v2/jobs/transcribe", "/v2/threads"}},
        SwitchCase{"UploadInFlight", "/put/1", false, {"/v2/jobs/transcribe", "/v2/threads"}},
        SwitchCase{"UploadInFlightThenSignOut", "/put/1", true, {"/v2/jobs/transcribe", "/v2/threads"}},
        SwitchCase{"TranscriptionInFlight", "/v2/jobs/transcribe", false, {"/v2/threads"}},
        SwitchCase{"ThreadInFlight", "/v2/threads", false, {}}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });

struct FullDiskCase {
    const char* name;
    /// Who signs in while the disk is full, and again after the restart: A, who owns the queue,
    /// or B, for whom a recording is held.
    const char* account;
    /// The disk has room again before the quit; otherwise only after the restart.
    bool roomBeforeQuit;
};

class UploadQueueGateFullDiskTest : public UploadQueueGateTest, public testing::WithParamInterface<FullDiskCase> {};

// The disk fills while the queue holds a recording for B and one for A: the account signed in
// then starts a pass, which stops at its first save before it sends anything. Whenever the disk
// has room again, each recording goes out once, as a thread of the account it was made for.
TEST_P(UploadQueueGateFullDiskTest, NothingIsLostAndNoRecordingGoesToAnotherAccount)
{
    const FullDiskCase& c = GetParam();
    const std::string other = c.account == std::string("A") ? "B" : "A";
    open();
    signedIn("B");
    signedIn(std::nullopt);
    audio::AudioTrack forB = recording();
    manager->enqueue(forB);
    signedIn("A");
    signedIn(std::nullopt);
    audio::AudioTrack forA = recording();
    manager->enqueue(forA);
    settle();
    ASSERT_EQ(heldAccounts(), std::vector<std::string>{"B"});
    ASSERT_TRUE(http.requests().empty());
    {
        test::FileSizeLimit full(64); // room for no store at all
        signedIn(c.account);
        settle();
        const auto& error = manager->state().error;
        const LocalFailure* local = error ? std::get_if<LocalFailure>(&*error) : nullptr;
        EXPECT_TRUE(local && local->kind == LocalFailure::Kind::queueNotSaved) << "paused at the first save";
        EXPECT_TRUE(http.requests().empty()) << "nothing sent whose result the disk could not take";
        if (!c.roomBeforeQuit)
            reopen();
    }
    if (c.roomBeforeQuit)
        reopen();
    signedIn(c.account);
    settle();
    EXPECT_EQ(threads(), 1u);
    EXPECT_EQ(heldAccounts(), std::vector<std::string>{other});
    for (const std::string& token : tokensSent())
        EXPECT_EQ(token, "token-" + std::string(c.account));
    const std::size_t sentByFirst = tokensSent().size();

    signedIn(std::nullopt);
    signedIn(other);
    settle();
    EXPECT_EQ(threads(), 2u);
    EXPECT_EQ(puts(), 2u) << "each recording uploaded once";
    EXPECT_FALSE(exists(forA));
    EXPECT_FALSE(exists(forB));
    EXPECT_TRUE(manager->queue().empty());
    EXPECT_TRUE(manager->heldItems().empty());
    const std::vector<std::string> sent = tokensSent();
    for (std::size_t i = sentByFirst; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], "token-" + other);
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, UploadQueueGateFullDiskTest,
    testing::Values(FullDiskCase{"OwnerRoomBeforeQuit", "A", true}, FullDiskCase{"OwnerRoomAfterRestart", "A", false},
                    FullDiskCase{"OtherRoomBeforeQuit", "B", true}, FullDiskCase{"OtherRoomAfterRestart", "B", false}),
    [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

} // namespace
