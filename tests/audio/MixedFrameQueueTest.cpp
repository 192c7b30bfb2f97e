#include "audio/MixedFrameQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

using namespace murmurix::audio;

namespace {

std::array<std::byte, 4> frame(int n) { return {std::byte(n), std::byte(n + 1), std::byte(n + 2), std::byte(n + 3)}; }

} // namespace

// More frames than the ring holds: the oldest go and are counted, the rest keep their order, and
// one wake-up is asked for until the taker has found the ring empty.
TEST(MixedFrameQueueTest, FullRingDropsTheOldestKeepsOrderAndAsksForOneWakeUpAtATime)
{
    MixedFrameQueue queue(4, 4);
    MixedFrameQueue::Entry taken;
    std::uint64_t dropped = 0;
    // The first round fills the ring from its start, the second from the middle (and past its
    // end); the third fits.
    for (const int count : {6, 9, 3}) {
        for (int i = 0; i < count; ++i) {
            const auto pcm = frame(10 * i);
            EXPECT_EQ(queue.push(float(i), pcm), i == 0) << count << " pushes, push " << i;
        }
        dropped += std::uint64_t(std::max(0, count - 4));
        EXPECT_EQ(queue.dropped(), dropped) << count << " pushes";
        for (int i = std::max(0, count - 4); i < count; ++i) {
            ASSERT_TRUE(queue.pop(taken));
            EXPECT_EQ(taken.level, float(i));
            const auto pcm = frame(10 * i);
            EXPECT_TRUE(std::equal(taken.pcm.begin(), taken.pcm.end(), pcm.begin(), pcm.end())) << i;
        }
        EXPECT_FALSE(queue.pop(taken));
        queue.push(std::nullopt, {});
        ASSERT_TRUE(queue.pop(taken)) << "a level-less, frame-less entry still crosses";
        EXPECT_FALSE(queue.pop(taken));
    }
    EXPECT_EQ(queue.capacity(), 4u) << "the ring never grows";
}

TEST(MixedFrameQueueTest, LevelWithoutFrameAndClear)
{
    MixedFrameQueue queue(4, 4);
    MixedFrameQueue::Entry taken;
    EXPECT_TRUE(queue.push(0.5f, {}));
    ASSERT_TRUE(queue.pop(taken));
    EXPECT_EQ(taken.level, 0.5f);
    EXPECT_TRUE(taken.pcm.empty());
    EXPECT_FALSE(queue.pop(taken));

    const auto pcm = frame(1);
    EXPECT_TRUE(queue.push(0.1f, pcm));
    queue.clear();
    EXPECT_FALSE(queue.push(0.2f, pcm)) << "the wake-up asked for before the clear is still on its way";
    ASSERT_TRUE(queue.pop(taken));
    EXPECT_EQ(taken.level, 0.2f);
    EXPECT_FALSE(queue.pop(taken));
    EXPECT_TRUE(queue.push(0.3f, pcm));
}
