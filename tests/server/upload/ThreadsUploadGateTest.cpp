/*
 * Tests the processing gate of the threads upload manager. While setProcessingAllowed(false)
 * holds, enqueued items are kept but nothing is sent, and the state stays idle instead of paused.
 * A request already in flight when the gate closes still has its answer applied: a success
 * completes its item, while a failure counts no retry, reports no failed event and keeps the
 * stages already done. Opening the gate again lets the queue go on from what was kept, without
 * repeating a finished upload.
 */
#include "UploadFixture.h"

using namespace murmurix;
using namespace murmurix::server;
using namespace std::chrono_literals;
using test::UploadFixture;
using A = http::FakeHttpClient::Answer;

namespace {

class ThreadsUploadGateTest : public UploadFixture {};

TEST_F(ThreadsUploadGateTest, SavedQueueWaitsUntilProcessingIsAllowed)
{
    start();
    manager->setProcessingAllowed(false);
    audio::AudioTrack track = recording();
    manager->enqueue(track);
    settle();
    EXPECT_TRUE(http.requests().empty());
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);

    // After the restart the gate is closed in the same turn as creation, before settle(), so a
    // pass that was due at creation must stop before sending anything for its item.
    restart();
    manager->setProcessingAllowed(false);
    settle();
    EXPECT_TRUE(http.requests().empty()) << "a pass that was due at creation ends before its first item";
    EXPECT_EQ(manager->queue().size(), 1u);

    manager->setProcessingAllowed(true);
    settle();
    EXPECT_EQ(count("/v2/threads"), 1u);
    EXPECT_FALSE(exists(track));
}

TEST_F(ThreadsUploadGateTest, FailureArrivingAfterTheGateClosedCountsNoRetry)
{
    start(1);
    // The transcribe answer is delayed one second, so the gate can close while the first item
    // waits on it. The fault answers with 401.
    fault("/v2/jobs/transcribe", A::json(401, R"({"error":{"message":"expired"}})").after(1s));
    audio::AudioTrack first = recording(), second = recording();
    manager->enqueue(first);
    manager->enqueue(second);
    scheduler.advance(10ms);
    ASSERT_EQ(manager->state().kind, UploadState::Kind::uploading);

    manager->setProcessingAllowed(false);
    // The 401 arrives after the gate closed: the item keeps retry count 0 and the key from its
    // finished upload, and the second item never starts.
    scheduler.advance(2s);
    settle();
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle) << "held, not paused";
    ASSERT_EQ(manager->queue().size(), 2u);
    EXPECT_EQ(manager->queue().front().retryCount, 0);
    EXPECT_EQ(manager->queue().front().remoteKey, "key-1") << "the completed upload stage is kept";
    EXPECT_EQ(count("/sign-upload"), 1u) << "the second item did not start";
    for (const auto& e : events.events)
        EXPECT_NE(e.name, "failed");

    manager->setProcessingAllowed(true);
    settle();
    EXPECT_EQ(count("/v2/threads"), 2u);
    EXPECT_EQ(puts(), 2u) << "each file is put once";
    EXPECT_TRUE(manager->queue().empty());
}

TEST_F(ThreadsUploadGateTest, SuccessArrivingAfterTheGateClosedStillCompletesThatItem)
{
    start();
    // The thread answer is delayed one second. After the gate closes, the first item's thread
    // still succeeds and its file is deleted, while the second item stays queued and unsent.
    fault("/v2/threads", A::json(200, R"({"id":"thread"})").after(1s));
    audio::AudioTrack first = recording(), second = recording();
    manager->enqueue(first);
    manager->enqueue(second);
    scheduler.advance(10ms);
    manager->setProcessingAllowed(false);
    scheduler.advance(2s);
    settle();
    EXPECT_FALSE(exists(first));
    EXPECT_TRUE(exists(second));
    EXPECT_EQ(manager->queue().size(), 1u);
    EXPECT_EQ(count("/v2/threads"), 1u);
    EXPECT_EQ(manager->state().kind, UploadState::Kind::idle);
}

} // namespace
