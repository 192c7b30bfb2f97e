/*
 * Tests VirtualScheduler, a Scheduler whose time moves only through advance. Due work runs during
 * advance, ordered by due time and then by scheduling order. elapsed, wallNow and steadyNow all
 * move by the amount advanced. The tests also cover cancellation, posted work waiting for
 * runPending, and sleepFor in coroutines waking on virtual time.
 */
#include "platform/runtime/Sleep.h"
#include "platform/runtime/VirtualScheduler.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <vector>

using namespace murmurix::runtime;
using namespace std::chrono_literals;

TEST(VirtualSchedulerTest, RunsDueWorkInTimeOrderThenSchedulingOrder)
{
    VirtualScheduler scheduler;
    std::vector<std::string> ran;
    scheduler.after(300ms, [&] { ran.push_back("c"); });
    // a and b share the 100 ms due time, so they run in the order they were scheduled.
    scheduler.after(100ms, [&] { ran.push_back("a"); });
    scheduler.after(100ms, [&] { ran.push_back("b"); });
    scheduler.advance(99ms);
    EXPECT_TRUE(ran.empty());
    scheduler.advance(1ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    scheduler.advance(200ms);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(VirtualSchedulerTest, WorkSeesItsOwnDueTimeAndChainsWithinOneAdvance)
{
    VirtualScheduler scheduler;
    std::vector<long> seenAt;
    // tick schedules itself again from inside its own run. All three runs happen within one
    // advance(10s), and each sees elapsed at its own due time, not at 10 s.
    std::function<void()> tick = [&] {
        seenAt.push_back(scheduler.elapsed().count());
        if (seenAt.size() < 3)
            scheduler.after(1000ms, tick);
    };
    scheduler.after(1000ms, tick);
    scheduler.advance(10s);
    EXPECT_EQ(seenAt, (std::vector<long>{1000, 2000, 3000}));
    // Once the work runs out, the clock still ends at the full amount advanced.
    EXPECT_EQ(scheduler.elapsed(), 10s);
}

TEST(VirtualSchedulerTest, CancelledWorkNeverRuns)
{
    VirtualScheduler scheduler;
    bool ran = false;
    TimerId id = scheduler.after(5ms, [&] { ran = true; });
    scheduler.cancel(id);
    // Cancelling the same id twice is allowed.
    scheduler.cancel(id);
    scheduler.advance(1s);
    EXPECT_FALSE(ran);
    // Cancelled work is removed from the scheduler, not left pending.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(VirtualSchedulerTest, PostedWorkWaitsForRunPending)
{
    VirtualScheduler scheduler;
    bool ran = false;
    // post does not run the work at once; it waits for runPending.
    scheduler.post([&] { ran = true; });
    EXPECT_FALSE(ran);
    scheduler.runPending();
    EXPECT_TRUE(ran);
}

TEST(VirtualSchedulerTest, ClocksMoveTogether)
{
    VirtualScheduler scheduler;
    auto wall = scheduler.wallNow();
    auto steady = scheduler.steadyNow();
    scheduler.advance(1500ms);
    EXPECT_EQ(scheduler.wallNow() - wall, 1500ms);
    EXPECT_EQ(scheduler.steadyNow() - steady, 1500ms);
}

namespace {
// Records the virtual elapsed time after each sleep. The same scheduler is passed twice so that
// elapsed can be read through the concrete type.
QCoro::Task<> sleepTwice(Scheduler& scheduler, std::vector<long>& marks, const VirtualScheduler& clock)
{
    co_await sleepFor(scheduler, 2000ms);
    marks.push_back(clock.elapsed().count());
    co_await sleepFor(scheduler, 500ms);
    marks.push_back(clock.elapsed().count());
}
} // namespace

TEST(VirtualSchedulerTest, CoroutineSleepResumesOnVirtualTime)
{
    VirtualScheduler scheduler;
    std::vector<long> marks;
    // The test keeps the task object so the coroutine stays alive across the advance calls.
    auto task = sleepTwice(scheduler, marks, scheduler);
    scheduler.advance(1999ms);
    EXPECT_TRUE(marks.empty());
    // This advance moves time from 1999 ms to 2999 ms. That covers the 2000 ms wake and also the
    // 2500 ms wake of the second sleep, which is scheduled during this same advance.
    scheduler.advance(1s);
    EXPECT_EQ(marks, (std::vector<long>{2000, 2500}));
}
