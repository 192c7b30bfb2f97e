#include "app/shell/UploadQueueGate.h"
#include "server/upload/UploadFixture.h"

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using shell::UploadQueueGate;
using Answer = http::FakeHttpClient::Answer;

namespace {

class UploadQueueGateTest : public test::UploadFixture {
protected:
    void open()
    {
        start();
        gate = std::make_unique<UploadQueueGate>(*manager, *storage);
    }
    void reopen()
    {
        gate.reset();
        restart();
        gate = std::make_unique<UploadQueueGate>(*manager, *storage);
    }
    std::size_t threads() const { return count("/v2/threads"); }
    std::vector<std::string> heldAccounts() const
    {
        std::vector<std::string> out;
        for (const auto& held : gate->heldRecordings())
            out.push_back(held.accountId);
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

    gate->signedInAccountChanged("A");
    settle();
    EXPECT_EQ(threads(), 1u);
    EXPECT_FALSE(exists(restored));
    EXPECT_EQ(storage->get<std::string>(UploadQueueGate::ownerKey), "A");
}

TEST_F(UploadQueueGateTest, SignedOutTheQueueWaitsAndTheSameAccountSendsItLater)
{
    open();
    gate->signedInAccountChanged("A");
    gate->signedInAccountChanged(std::nullopt);
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    settle();
    EXPECT_TRUE(http.requests().empty());
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle) << "held, not failed";

    reopen();
    settle();
    EXPECT_TRUE(http.requests().empty()) << "held again after a restart";
    gate->signedInAccountChanged("A");
    settle();
    EXPECT_EQ(threads(), 1u);
    EXPECT_TRUE(gate->heldRecordings().empty());
}

TEST_F(UploadQueueGateTest, AnotherAccountNeverSendsThePreviousAccountsRecordings)
{
    open();
    gate->signedInAccountChanged("A");
    gate->signedInAccountChanged(std::nullopt);
    audio::AudioTrack first = recording(), second = recording();
    manager->enqueue(first);
    manager->enqueue(second);

    reopen(); // the owner survives a restart
    gate->signedInAccountChanged("B");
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

    gate->signedInAccountChanged(std::nullopt);
    gate->signedInAccountChanged("A");
    settle();
    EXPECT_EQ(threads(), 3u) << "A's recordings go out once A is back";
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
    EXPECT_TRUE(gate->heldRecordings().empty());
}

TEST_F(UploadQueueGateTest, SigningOutDuringAnUploadCountsNoRetryAndResumesAfterSignIn)
{
    open();
    fault("/v2/jobs/transcribe", Answer::json(401, R"({"error":{"message":"expired"}})").after(1s));
    manager->enqueue(recording());
    gate->signedInAccountChanged("A");
    scheduler.advance(10ms);
    ASSERT_EQ(manager->state().kind, UploadState::Kind::uploading);
    gate->signedInAccountChanged(std::nullopt);
    scheduler.advance(2s);
    settle();
    ASSERT_EQ(manager->queue().size(), 1u);
    EXPECT_EQ(manager->queue().front().retryCount, 0);
    gate->signedInAccountChanged("A");
    settle();
    EXPECT_EQ(threads(), 1u);
}

} // namespace
