/*
 * Exercises the debug log on a virtual clock. Lines are stamped with UTC time and returned oldest
 * first, the log drops whole old lines to stay under a byte capacity, concurrent writers lose no
 * line, and print writes whole lines to standard output without touching the remote log.
 */
#include "foundation/Debug.h"
#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace murmurix;
using namespace std::chrono_literals;

TEST(DebugTest, LogsLinesOldestFirstWithUtcStamp)
{
    runtime::VirtualScheduler clock; // 2026-01-01 00:00:00 UTC
    foundation::Debug debug(clock);
    debug.log("first");
    // Advancing 61 seconds moves the second stamp one minute and one second past the first.
    clock.advance(61s);
    debug.log("second");
    EXPECT_EQ(debug.remoteLog(), "2026-01-01 00:00:00 +0000: first\n2026-01-01 00:01:01 +0000: second\n");
}

TEST(DebugTest, StaysWithinCapacityByDroppingWholeOldLines)
{
    runtime::VirtualScheduler clock;
    // Each line here is a 27-byte stamp plus "line N" and a newline, 34 bytes in all, so a
    // capacity of 100 holds only the last two lines.
    foundation::Debug debug(clock, 100);
    for (int i = 0; i < 10; ++i)
        debug.log("line " + std::to_string(i));
    std::string log = debug.remoteLog();
    EXPECT_LE(log.size(), 100u);
    // The kept text must start with a stamp, showing the oldest line was dropped whole, not cut.
    EXPECT_EQ(log.rfind("2026", 0), 0u) << "log must start at a whole line";
    EXPECT_NE(log.find("line 9\n"), std::string::npos);
    EXPECT_EQ(log.find("line 0\n"), std::string::npos);
}

TEST(DebugTest, ConcurrentWritersLoseNoLine)
{
    runtime::VirtualScheduler clock;
    foundation::Debug debug(clock);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                debug.log("x");
        });
    for (auto& w : writers)
        w.join();
    std::string log = debug.remoteLog();
    // Four writers of 500 lines each make 2000 newlines if none is lost.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2000);
}

TEST(DebugTest, PrintsWholeLinesToStandardOutput)
{
    runtime::VirtualScheduler clock;
    foundation::Debug debug(clock);
    testing::internal::CaptureStdout();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&debug, t] {
            for (int i = 0; i < 200; ++i)
                debug.print(std::string(100, char('a' + t)));
        });
    for (auto& w : writers)
        w.join();
    const std::string printed = testing::internal::GetCapturedStdout();
    std::size_t lines = 0;
    // Each line is 100 copies of one writer's letter plus a newline, 101 bytes. Walking in
    // 101-byte steps finds a mixed chunk if two writers interleaved; 4 writers times 200 lines
    // make 800.
    for (std::size_t at = 0; at < printed.size(); at += 101, ++lines)
        ASSERT_EQ(printed.substr(at, 101), std::string(100, printed[at]) + "\n") << "a line was cut by another";
    EXPECT_EQ(lines, 800u);
    EXPECT_TRUE(debug.remoteLog().empty()) << "printing is not logging";
}
