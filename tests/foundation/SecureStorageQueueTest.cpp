/*
 * Checks that SecureStorageQueue runs storage calls off the test thread, in the order given. Each
 * result reaches its callback only when scheduler.runPending runs, on that thread. A queue
 * destroyed early still carries out its calls but drops their callbacks. The caller runner runs a
 * call at once, while its callback still waits for the scheduler.
 */
#include "foundation/SecureStorageKeychainService.h"
#include "foundation/SecureStorageQueue.h"
#include "platform/keychain/FakeSecretStore.h"
#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace murmurix;
using foundation::SecureStorageQueue;
using foundation::SecureStorageService;

namespace {

class SecureStorageQueueTest : public testing::Test {
protected:
    runtime::VirtualScheduler scheduler;
    keychain::FakeSecretStore secrets;
    foundation::SecureStorageKeychainService storage{secrets};
};

TEST_F(SecureStorageQueueTest, CallsRunOffTheMainThreadInOrderAndResultsComeBackOnIt)
{
    SecureStorageQueue queue(storage, scheduler);
    std::vector<std::string> handedBack;
    std::vector<std::thread::id> handedBackOn;
    for (int i = 0; i < 20; ++i) {
        queue.run([i](SecureStorageService& s) { return s.set(std::to_string(i), "k") ? std::to_string(i) : "failed"; },
                  [&](std::string value) {
                      handedBack.push_back(value);
                      handedBackOn.push_back(std::this_thread::get_id());
                  });
    }
    queue.run([](SecureStorageService& s) { return s.get("k"); }, [&](std::optional<std::string> value) {
        handedBack.push_back("read " + value.value_or("nothing"));
    });
    // waitUntilIdle waits only for the calls; their callbacks are still queued on the scheduler.
    queue.waitUntilIdle();
    EXPECT_TRUE(handedBack.empty()) << "results wait for the main thread";
    scheduler.runPending();

    ASSERT_EQ(handedBack.size(), 21u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(handedBack[i], std::to_string(i));
    // The read was queued after all 20 saves, so it sees the last one, 19.
    EXPECT_EQ(handedBack.back(), "read 19") << "the last save was written last";
    EXPECT_EQ(secrets.callingThreads().count(std::this_thread::get_id()), 0u);
    // The fake records the threads that called it: never the test thread, and one thread for all
    // 21 calls.
    EXPECT_EQ(secrets.callingThreads().size(), 1u) << "one thread for every call";
    for (std::thread::id thread : handedBackOn)
        EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(SecureStorageQueueTest, AQueueGoneBeforeItsResultsRunsTheCallsButHandsNothingBack)
{
    bool handedBack = false;
    {
        SecureStorageQueue queue(storage, scheduler);
        queue.run([](SecureStorageService& s) { return s.set(std::string("v"), "k"); }, [&](bool) { handedBack = true; });
    }
    scheduler.runPending();
    EXPECT_FALSE(handedBack);
    // The save has reached the store even though the queue is gone.
    EXPECT_EQ(storage.get("k"), "v") << "a save asked for is not lost at exit";
}

TEST_F(SecureStorageQueueTest, TheCallerRunnerStillHandsResultsBackThroughTheScheduler)
{
    SecureStorageQueue queue(storage, scheduler, SecureStorageQueue::Runner::caller);
    std::optional<bool> saved;
    queue.run([](SecureStorageService& s) { return s.set(std::string("v"), "k"); }, [&](bool ok) { saved = ok; });
    // The value is stored before runPending, because the caller runner ran the call inside run
    // itself.
    EXPECT_EQ(storage.get("k"), "v");
    EXPECT_EQ(saved, std::nullopt);
    scheduler.runPending();
    EXPECT_EQ(saved, true);
}

} // namespace
