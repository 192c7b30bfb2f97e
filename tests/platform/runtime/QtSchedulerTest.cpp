#include "platform/runtime/QtScheduler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace murmurix::runtime;
using namespace std::chrono_literals;

namespace {

// Runs `loop` until it quits; false when it had to be ended by a guard after 10 s instead of
// hanging until the test run's own timeout.
bool runGuarded(QEventLoop& loop)
{
    bool guardFired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, [&] {
        guardFired = true;
        loop.quit();
    });
    guard.start(10s);
    loop.exec();
    return !guardFired;
}

} // namespace

// The real scheduler is checked with zero delays only: its timing is Qt's.
TEST(QtSchedulerTest, PostsFromAnyThreadOntoTheMainThread)
{
    QtScheduler scheduler;
    QEventLoop loop;
    std::thread::id ranOn;
    std::thread worker([&] {
        scheduler.post([&] {
            ranOn = std::this_thread::get_id();
            loop.quit();
        });
    });
    worker.join();
    ASSERT_TRUE(runGuarded(loop));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(QtSchedulerTest, CancelledTimerDoesNotRun)
{
    QtScheduler scheduler;
    bool cancelledRan = false;
    TimerId id = scheduler.after(0ms, [&] { cancelledRan = true; });
    scheduler.cancel(id);
    QEventLoop loop;
    scheduler.after(0ms, [&] { loop.quit(); });
    ASSERT_TRUE(runGuarded(loop));
    EXPECT_FALSE(cancelledRan);
}
