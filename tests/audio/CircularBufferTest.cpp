/*
 * Checks a fixed-capacity ring of floats. Writes refuse what does not fit instead of overwriting.
 * Reads return at most what is stored, and nullopt for a count that is negative or above the
 * capacity. Peeks show the oldest samples as two runs and remove nothing. Discards, silence
 * padding and clear are also checked, and a capacity below one must abort.
 */
#include "audio/CircularBuffer.h"

#include <gtest/gtest.h>

#include <numeric>

using murmurix::audio::CircularBuffer;

namespace {

// Builds `count` consecutive floats starting at `from`, for example range(3, 4) gives 3, 4, 5, 6.
// The count is cast to size_t, so it must not be negative.
std::vector<float> range(float from, int count)
{
    std::vector<float> v(static_cast<std::size_t>(count));
    std::iota(v.begin(), v.end(), from);
    return v;
}

} // namespace

TEST(CircularBufferTest, DropsNewestWhenFullAndNeverOverwrites)
{
    CircularBuffer ring(4);
    // Only four of the ten fit, and write returns how many it accepted.
    EXPECT_EQ(ring.write(range(1, 10)), 4);
    EXPECT_EQ(ring.storedCount(), 4);
    // A full ring takes nothing more, so the first four stay in place and the newest value is the
    // one lost.
    EXPECT_EQ(ring.write(range(100, 1)), 0);
    EXPECT_EQ(ring.read(4), (std::vector<float> {1, 2, 3, 4}));
}

TEST(CircularBufferTest, ReadsOfEveryShape)
{
    CircularBuffer ring(4);
    // An impossible request gives nullopt, while a valid request on an empty ring gives an empty
    // vector.
    EXPECT_EQ(ring.read(5), std::nullopt) << "more than the capacity";
    EXPECT_EQ(ring.read(-1), std::nullopt);
    EXPECT_EQ(ring.read(3), std::vector<float> {}) << "empty ring";
    ring.write(range(1, 2));
    EXPECT_EQ(ring.read(3), (std::vector<float> {1, 2})) << "fewer stored than asked";
    EXPECT_EQ(ring.storedCount(), 0);
}

TEST(CircularBufferTest, KeepsOrderAcrossTheEndOfStorage)
{
    CircularBuffer ring(5);
    float next = 0;
    std::vector<float> seen;
    // Writes of 3 and reads of 2 walk both indices round the storage several times.
    for (int round = 0; round < 12; ++round) {
        // `next` moves only by what was accepted. With +3 and -2 per round in a ring of 5, the
        // fourth round finds 3 stored and accepts just 2, so refused values are never expected
        // later.
        next += float(ring.write(range(next, 3)));
        const auto got = ring.read(2);
        // read(2) is never nullopt here because 2 is within the capacity, so dereferencing is
        // fine.
        seen.insert(seen.end(), got->begin(), got->end());
    }
    const auto rest = ring.read(5);
    seen.insert(seen.end(), rest->begin(), rest->end());
    EXPECT_EQ(seen, range(0, int(next)));
}

TEST(CircularBufferTest, PeekShowsTheOldestInPlaceUntilDiscarded)
{
    CircularBuffer ring(5);
    ring.write(range(0, 4));
    EXPECT_EQ(ring.discard(3), 3);
    ring.write(range(4, 4)); // 3 .. 7, wrapping after 4
    // The first run goes up to the end of storage and the second starts again at index 0. Indices
    // 3 and 4 hold 3 and 4, and indices 0 and 1 hold 5 and 6.
    const auto runs = ring.peek(4);
    EXPECT_EQ(std::vector<float>(runs[0].begin(), runs[0].end()), (std::vector<float> {3, 4}));
    EXPECT_EQ(std::vector<float>(runs[1].begin(), runs[1].end()), (std::vector<float> {5, 6}));
    EXPECT_EQ(ring.storedCount(), 5) << "a peek removes nothing";
    // Asking for 9 is cut back to the 5 stored, spread over both runs.
    EXPECT_EQ(ring.peek(9)[0].size() + ring.peek(9)[1].size(), 5u) << "no more than is stored";
    EXPECT_EQ(ring.discard(9), 5);
    EXPECT_TRUE(ring.peek(2)[0].empty());
    EXPECT_EQ(ring.write(range(8, 2)), 2);
    EXPECT_EQ(ring.read(2), (std::vector<float> {8, 9}));
}

TEST(CircularBufferTest, DiscardingKeepsOrderOverLongRuns)
{
    // Uneven writes and whole-frame discards, as the mixer makes them, many times round a large ring.
    CircularBuffer ring(96000);
    float next = 0;
    float expected = 0;
    for (int round = 0; round < 400; ++round) {
        // Write sizes cycle through 1000, 1300 and so on up to 2800, so 960-sample frames straddle
        // the write boundaries and the wrap point.
        next += float(ring.write(range(next, 1000 + round % 7 * 300)));
        while (ring.storedCount() >= 960) {
            const auto runs = ring.peek(960);
            for (const auto& run : runs)
                for (float sample : run)
                    ASSERT_EQ(sample, expected++) << "round " << round;
            ASSERT_EQ(ring.discard(960), 960);
        }
    }
    // What remains stored is exactly what was accepted minus what was checked and discarded.
    EXPECT_EQ(float(ring.storedCount()), next - expected);
}

TEST(CircularBufferTest, SilenceAndClear)
{
    CircularBuffer ring(4);
    ring.write(range(7, 1));
    // Silence fills only the free room, which is 3 of 4, and returns that count.
    EXPECT_EQ(ring.writeSilence(10), 3);
    EXPECT_EQ(ring.read(4), (std::vector<float> {7, 0, 0, 0}));
    ring.write(range(1, 3));
    ring.clear();
    EXPECT_EQ(ring.storedCount(), 0);
    EXPECT_EQ(ring.write(range(5, 4)), 4) << "a cleared ring has all its room again";
    EXPECT_EQ(ring.read(4), (std::vector<float> {5, 6, 7, 8}));
}

TEST(CircularBufferDeathTest, CapacityBelowOneIsAProgrammingError)
{
    // The child must print a message matching this text before it dies.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(CircularBuffer(0), "Capacity must be greater than 0");
    EXPECT_DEATH(CircularBuffer(-3), "Capacity must be greater than 0");
}
