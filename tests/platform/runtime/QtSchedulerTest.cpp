#include "platform/runtime/QtScheduler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <thread>

using namespace murmurix::runtime;
using namespace std::chrono_literals;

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
    loop.exec();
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
    loop.exec();
    EXPECT_FALSE(cancelledRan);
}
