/*
 * Tests the waveform view model by driving its update method through the Frames helper, which
 * calls it at a steady-clock time that advances 16667 µs per frame and hands it a fixed draw, so
 * jitter repeats exactly. Each test then reads the bar count for a width, the laid-out bars
 * (visibleBars), the history of bar heights (scalesInTime) or the accumulated clock
 * (animatedTime). Together they pin down layout, the rate at which bars are added, the one-second
 * gap rule, smoothing in time and between neighbours, settled heights, and what reset clears.
 */
#include "audio/WaveViewModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace murmurix::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using BarColor = WaveViewModel::BarColor;

namespace {

constexpr std::uint32_t kNoJitter = 1u << 23;   // jitter 0
constexpr std::uint32_t kLowest = 0;            // jitter -0.008
constexpr std::uint32_t kHighest = 1u << 24;    // jitter +0.008

// Feeds frames 1/60 s apart, as a display does.
struct Frames {
    // The lambda captures this and returns draw as it stands at each call, so every frame gets the
    // same draw unless a test changes the field.
    explicit Frames(std::uint32_t k = kNoJitter) : model([this] { return draw; }), draw(k) {}

    // The first call uses now, and each later one is 16667 µs further on, so 60 calls span 59 ×
    // 16667 µs, about 0.983 s of model time; the defaults are a 300 by 16 canvas.
    void run(int count, float level, bool paused = false, double width = 300, double height = 16)
    {
        for (int i = 0; i < count; ++i) {
            model.update(now, paused, level, width, height);
            now += std::chrono::microseconds(16667);
        }
    }

    WaveViewModel model;
    std::uint32_t draw;
    Clock::time_point now{};
};

} // namespace

// The cases fit width / 4 rounded down, plus 2: 300 gives 75 + 2 = 77, 4 gives 3 and 3.99 gives 2.
// Negative, infinite and NaN widths give that minimum of 2, and a huge finite width is capped at
// maximumVisibleBars.
TEST(WaveViewModelTest, BarCountFollowsTheWidthAndOddWidthsGiveTheMinimum)
{
    const struct {
        double width;
        std::int64_t bars;
    } cases[] = {
        {0, 2},
        {3.99, 2},
        {4, 3},
        {300, 77},
        {-1, 2},
        {-std::numeric_limits<double>::infinity(), 2},
        {std::numeric_limits<double>::infinity(), 2},
        {std::nan(""), 2},
        {1e300, WaveViewModel::maximumVisibleBars},
    };
    for (const auto& c : cases) {
        Frames frames;
        EXPECT_EQ(frames.model.visibleCount(c.width), c.bars) << c.width;
        // Counts above 1000 are only checked through visibleCount, so no frame lays out that many
        // bars.
        if (c.bars > 1000)
            continue;
        frames.run(1, 0.5f, false, c.width);
        EXPECT_EQ(std::int64_t(frames.model.visibleBars().size()), c.bars) << c.width;
    }
}

TEST(WaveViewModelTest, BarsAreLaidOutFromTheLeftAtHalfTheHeight)
{
    Frames frames;
    frames.run(1, 0.5f, false, 300, 16);
    const auto& bars = frames.model.visibleBars();
    ASSERT_EQ(bars.size(), 77u);
    for (std::size_t i = 0; i < bars.size(); ++i) {
        // Bars sit 4 apart starting at x = 1, each 2 wide, at y = 8, half of the height 16; for
        // example, bar 2 is at (9, 8).
        EXPECT_EQ(bars[i].position, (WaveViewModel::BarData::Point{4.0 * double(i) + 1, 8})) << i;
        EXPECT_EQ(bars[i].width, 2.0);
    }
    // The first frame adds the first bar at once; the rest are placeholders.
    EXPECT_EQ(bars[0].color, BarColor::primaryButtonBackground);
    for (std::size_t i = 1; i < bars.size(); ++i) {
        EXPECT_EQ(bars[i].color, BarColor::secondaryText) << i;
        EXPECT_EQ(bars[i].scale, 0.05) << i;
    }
}

TEST(WaveViewModelTest, OneBarPerFifteenthOfASecondOfUnpausedTime)
{
    Frames frames;
    frames.run(60, 0.5f); // one second: the first bar and fourteen more, the last frame just short of the 15th step
    EXPECT_EQ(frames.model.scalesInTime().size(), 15u);
    // Sixty paused frames add no bars, however much wall time they cover.
    frames.run(60, 0.5f, true);
    EXPECT_EQ(frames.model.scalesInTime().size(), 15u) << "paused: the clock stands still";
    EXPECT_EQ(frames.model.visibleBars().size(), 77u) << "paused frames still lay out the bars";
    // Sixty unpaused frames after the pause add fifteen more bars, so the paused second left no
    // backlog to catch up on.
    frames.run(60, 0.5f);
    EXPECT_EQ(frames.model.scalesInTime().size(), 30u);
    // Ten more seconds would add 150 bars, but the history is trimmed to the 77 that a 300-wide
    // canvas shows.
    frames.run(60 * 10, 0.5f);
    EXPECT_EQ(frames.model.scalesInTime().size(), 77u) << "the history holds what the canvas shows";
}

TEST(WaveViewModelTest, GapOfASecondOrMoreOnlyRecordsItsTime)
{
    const std::chrono::milliseconds gaps[] = {1000ms, 5000ms};
    for (const auto gap : gaps) {
        Frames frames;
        frames.run(1, 0.5f);
        // The gap is added on top of the normal frame step, before the second frame.
        frames.now += gap;
        frames.run(1, 0.5f);
        EXPECT_EQ(frames.model.animatedTime(), 0.0) << gap.count() << " ms are not added to the clock";
        EXPECT_EQ(frames.model.scalesInTime().size(), 1u) << gap.count();
        frames.run(1, 0.5f);
        // 0.016667 s is one frame step measured from the late frame, so the late frame became the
        // new reference time.
        EXPECT_NEAR(frames.model.animatedTime(), 0.016667, 1e-9) << "the next frame continues from the late one";
    }
}

// The bound is exclusive: a 1000000 µs gap is dropped, while 999999 µs is added in full. It covers
// about fifteen 1/15 s steps yet adds only one bar, since at most one bar is added per frame.
TEST(WaveViewModelTest, GapOfExactlyOneSecondIsNotCountedButOneJustShorterIs)
{
    const struct {
        std::chrono::microseconds gap;
        double clock;
        std::size_t bars;
    } cases[] = {
        {1000000us, 0.0, 1},
        {999999us, 0.999999, 2},
    };
    for (const auto& c : cases) {
        Frames frames;
        frames.model.update(frames.now, false, 0.5f, 300, 16);
        frames.model.update(frames.now + c.gap, false, 0.5f, 300, 16);
        EXPECT_NEAR(frames.model.animatedTime(), c.clock, 1e-9) << c.gap.count();
        EXPECT_EQ(frames.model.scalesInTime().size(), c.bars) << c.gap.count();
    }
}

TEST(WaveViewModelTest, AFastChangeIsFollowedAtOnceAndASlowOneIsSmoothed)
{
    // Each level after the settled one gets exactly one bar; no jitter.
    const struct {
        const char* name;
        float settled;
        std::vector<float> levels;
        std::vector<double> heights;
    } cases[] = {
        // The change is fast: the smoothing keeps only a tenth of the old height.
        {"jump from silence", 0.0f, {0.08f}, {0.9335}},
        // A slow rise keeps 0.26 of the old height, then, slower still, 0.358.
        {"small rise", 0.04f, {0.045f, 0.045f}, {0.732130, 0.737237}},
    };
    for (const auto& c : cases) {
        Frames frames;
        // Ten seconds at the first level let the history settle before the change.
        frames.run(600, c.settled);
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            // Four more frames reach 66668 µs past the last one, just over one 1/15 s step, so
            // front() is the bar just added.
            frames.run(4, c.levels[i]);
            EXPECT_NEAR(frames.model.scalesInTime().front(), c.heights[i], 1e-5) << c.name << ", bar " << i;
        }
    }
}

// 900 ms plus one frame covers about thirteen and a half steps of 1/15 s. Still, each frame adds
// only one bar, so the history is 1 + 3 = 4 bars and the last index shown is 3.
TEST(WaveViewModelTest, ClockRunningAheadAddsOneBarPerFrame)
{
    Frames frames;
    frames.run(1, 0.5f);
    frames.now += 900ms; // thirteen steps at once
    frames.run(3, 0.5f);
    EXPECT_EQ(frames.model.scalesInTime().size(), 4u);
    EXPECT_EQ(frames.model.displayedLastBarIndex(), 3);
}

TEST(WaveViewModelTest, SettledHeightsFollowTheLevel)
{
    // At full level, the lowest draw takes 0.008 off to give 0.992, while the highest draw's extra
    // 0.008 is clipped at 1.0; silence and negative levels both rest on the 0.05 floor.
    const struct {
        const char* name;
        float level;
        std::uint32_t draw;
        double height;
    } cases[] = {
        {"silence", 0.0f, kHighest, 0.05},
        {"negative level", -0.3f, kHighest, 0.05},
        {"loud, lowest jitter", 0.08f, kLowest, 0.992},
        {"loud, highest jitter", 0.5f, kHighest, 1.0},
        {"loud, no jitter", 1.0f, kNoJitter, 1.0},
        // (0.02 / 0.08)^(5/9) = 0.462937, then 0.95 x that + 0.05
        {"quarter of full", 0.02f, kNoJitter, 0.489790},
    };
    for (const auto& c : cases) {
        Frames frames(c.draw);
        // Six hundred frames, ten seconds, let the smoothing settle on one level's height.
        frames.run(600, c.level);
        EXPECT_NEAR(frames.model.scalesInTime().front(), c.height, 1e-5) << c.name;
    }
}

TEST(WaveViewModelTest, InteriorBarsAreSmoothedWithTheirNeighbours)
{
    Frames frames;
    const float levels[] = {0.08f, 0.0f, 0.08f};
    for (float level : levels) {
        // With levels 0.08, 0.0 and 0.08, the middle bar differs sharply from both of its
        // neighbours, which makes the blend visible.
        frames.run(4, level); // each level gets exactly one bar
    }
    const auto& scales = frames.model.scalesInTime();
    ASSERT_EQ(scales.size(), 3u);
    const auto& bars = frames.model.visibleBars();
    EXPECT_DOUBLE_EQ(bars[0].scale, scales[0]);
    // Only the middle bar has a neighbour on each side: it keeps 0.8 of its own height and takes
    // 0.1 from each neighbour, while the two end bars show their own heights unchanged.
    EXPECT_DOUBLE_EQ(bars[1].scale, 0.8 * scales[1] + 0.1 * scales[0] + 0.1 * scales[2]);
    EXPECT_DOUBLE_EQ(bars[2].scale, scales[2]);
    // Bar 3 has no history behind it, so it shows the 0.05 placeholder.
    EXPECT_EQ(bars[3].scale, 0.05);
}

TEST(WaveViewModelTest, ResetKeepsTheOldBarsUntilTheNextFrame)
{
    Frames frames;
    frames.run(120, 0.5f);
    const auto before = frames.model.visibleBars().size();
    // reset empties the history at once but leaves the laid-out bars as they were, so a display
    // drawn before the next update still shows the old waveform.
    frames.model.reset();
    EXPECT_TRUE(frames.model.scalesInTime().empty());
    EXPECT_EQ(frames.model.visibleBars().size(), before);
    EXPECT_EQ(frames.model.visibleBars()[5].color, BarColor::primaryButtonBackground);
    frames.run(1, 0.0f);
    EXPECT_EQ(frames.model.scalesInTime().size(), 1u) << "the first frame after a reset adds a bar";
    EXPECT_EQ(frames.model.visibleBars()[1].color, BarColor::secondaryText);
    // A level-0 frame landing at exactly the 0.05 floor shows that no smoothing carried over from
    // the 0.5 history.
    EXPECT_NEAR(frames.model.visibleBars()[0].scale, 0.05, 1e-6) << "no smoothing state left from before";
}
