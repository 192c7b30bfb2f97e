/*
 * Tests SerialQueue, which runs blocks one at a time on a thread other than the caller's. Delays
 * come from a VirtualScheduler, so asyncAfter depends only on advance calls. The tests use sync
 * with an empty block as a barrier: it returns only after everything queued before it has run. The
 * cases cover order, reentrant sync, delayed blocks, draining on destruction, and a timer that
 * outlives its queue.
 */
#include "platform/runtime/SerialQueue.h"
#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

using namespace murmurix::runtime;
using namespace std::chrono_literals;

TEST(SerialQueueTest, RunsBlocksInOrderOnOneThread)
{
    VirtualScheduler scheduler;
    std::vector<int> order;
    std::thread::id worker;
    {
        SerialQueue queue("test.order", scheduler);
        for (int i = 0; i < 100; ++i)
            queue.async([&, i] {
                // The first block records the worker's id. Blocks run in order, so every later
                // block compares its thread against that id.
                if (i == 0)
                    worker = std::this_thread::get_id();
                EXPECT_EQ(std::this_thread::get_id(), worker);
                order.push_back(i);
            });
        // This sync is a barrier: all 100 blocks have run when it returns.
        queue.sync([] {});
        EXPECT_EQ(order.size(), 100u);
    }
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(SerialQueueTest, SyncFromItsOwnQueueRunsInline)
{
    VirtualScheduler scheduler;
    SerialQueue queue("test.reentrant", scheduler);
    bool inner = false;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        // A sync issued from inside the queue's own block runs inline. Waiting instead would
        // deadlock on the queue itself.
        queue.sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(queue.label(), "test.reentrant");
}

TEST(SerialQueueTest, AsyncAfterWaitsForSchedulerTime)
{
    VirtualScheduler scheduler;
    SerialQueue queue("test.after", scheduler);
    std::atomic<bool> ran = false;
    queue.asyncAfter(200ms, [&] { ran = true; });
    // At 199 ms the block is not yet due. The sync that follows flushes anything already
    // dispatched before the flag is checked.
    scheduler.advance(199ms);
    queue.sync([] {});
    EXPECT_FALSE(ran);
    scheduler.advance(1ms);
    queue.sync([] {});
    EXPECT_TRUE(ran);
}

TEST(SerialQueueTest, DestructorDrainsQueuedBlocks)
{
    VirtualScheduler scheduler;
    std::atomic<int> count = 0;
    {
        SerialQueue queue("test.drain", scheduler);
        for (int i = 0; i < 50; ++i)
            queue.async([&] { ++count; });
    }
    // All 50 blocks still run, because destruction drains the queue instead of dropping blocks.
    EXPECT_EQ(count, 50);
}

TEST(SerialQueueTest, TimerOfAQueueDestroyedMeanwhileDoesNothing)
{
    VirtualScheduler scheduler;
    std::atomic<bool> ran = false;
    // A new queue in the old one's place must not receive the old one's block.
    std::optional<SerialQueue> queue;
    queue.emplace("test.gone", scheduler);
    queue->asyncAfter(100ms, [&] { ran = true; });
    // The queue is destroyed while its 100 ms timer is still pending in the scheduler.
    queue.reset();
    queue.emplace("test.successor", scheduler);
    scheduler.advance(100ms);
    queue->sync([] {});
    EXPECT_FALSE(ran);
}
