/*
 * Checks that RequestTimeout calls its callback once after 5 s without progress, that progress
 * reports push that limit back without setting a timer per report, and that stop() or destruction
 * cancels the callback. Time never passes on its own here: each test moves it with
 * `scheduler.inner.advance`, which runs whatever falls due. CountingScheduler passes every call to
 * that virtual scheduler and counts the timers set, so a test can bound them.
 */
#include "platform/http/RequestTimeout.h"
#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

using namespace murmurix;
using namespace murmurix::http;
using namespace std::chrono_literals;

namespace {

// Counts the timers set through it.
class CountingScheduler final : public runtime::Scheduler {
public:
    // Counts the call before passing it on, so every timer RequestTimeout sets is counted, re-set
    // ones included.
    runtime::TimerId after(runtime::Milliseconds delay, std::function<void()> work) override
    {
        ++timers;
        return inner.after(delay, std::move(work));
    }
    void cancel(runtime::TimerId id) override { inner.cancel(id); }
    SteadyTime steadyNow() const override { return inner.steadyNow(); }
    WallTime wallNow() const override { return inner.wallNow(); }

    runtime::VirtualScheduler inner;
    int timers = 0;
};

class RequestTimeoutTest : public testing::Test {
protected:
    CountingScheduler scheduler;
    int fired = 0;
    // Declared after `scheduler` and `fired` so both exist when the constructor uses them; no test
    // starts it explicitly, so construction alone starts the 5 s countdown.
    RequestTimeout timeout{scheduler, 5s, [this] { ++fired; }};
};

TEST_F(RequestTimeoutTest, FiresOnceAfterTheLimitWithoutProgress)
{
    // 4 999 ms leaves it 1 ms short; the next 1 ms reaches exactly 5 s, when it must fire.
    scheduler.inner.advance(4'999ms);
    EXPECT_EQ(fired, 0);
    scheduler.inner.advance(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(timeout.fired());
    // An hour later the count is still 1: once fired, it does not set itself again.
    scheduler.inner.advance(1h);
    EXPECT_EQ(fired, 1);
}

// A long upload reports progress thousands of times: one timer serves them all, and the limit
// counts from the latest report.
TEST_F(RequestTimeoutTest, ProgressMovesTheLimitWithoutNewTimers)
{
    // Each step moves 1 ms and then reports, so the loop spans 10 s, twice the limit, and the last
    // report lands at 10 000 ms.
    for (int i = 0; i < 10'000; ++i) {
        scheduler.inner.advance(1ms);
        timeout.progress();
    }
    // Over 10 s a timer set at construction falls due and must be set again; three allows that,
    // but not one timer per report.
    EXPECT_LE(scheduler.timers, 3) << "one timer at a time, set again only when it falls due";
    EXPECT_LE(scheduler.inner.pendingCount(), 1u);
    EXPECT_EQ(fired, 0);
    // Counted from the last report at 10 000 ms, the limit ends at 15 000 ms: 4 999 ms on it has
    // not fired, 1 ms more and it has.
    scheduler.inner.advance(4'999ms);
    EXPECT_EQ(fired, 0);
    scheduler.inner.advance(1ms);
    EXPECT_EQ(fired, 1);
}

TEST_F(RequestTimeoutTest, StoppedOrDestroyedNeverFires)
{
    timeout.stop();
    {
        RequestTimeout other(scheduler, 1s, [this] { ++fired; });
    }
    scheduler.inner.advance(1h);
    EXPECT_EQ(fired, 0);
    // No pending timers shows that both the stopped timeout and the destroyed one cancelled theirs
    // rather than leaving them to fire and be ignored.
    EXPECT_EQ(scheduler.inner.pendingCount(), 0u);
}

} // namespace
