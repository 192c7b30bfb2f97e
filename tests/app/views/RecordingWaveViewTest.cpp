/*
 * Checks how the recording wave view turns a bar into a vertical stroke on a 16-unit canvas. The
 * stroke keeps the bar's x, colour and width and is centred on its y. Its length is the scale
 * times the height, clamped between 0.001 of the height and the full height. Opacity is ten times
 * the scale, capped at 1: 0.05 gives 0.5, and 0.0001 gives 0.001.
 */
#include "app/views/RecordingWaveView.h"

#include <gtest/gtest.h>

using namespace murmurix;
using views::RecordingWaveView;
using Bar = audio::WaveViewModel::BarData;
using Color = audio::WaveViewModel::BarColor;

namespace {

TEST(RecordingWaveViewStrokes, LengthAndOpacityFollowTheBarHeight)
{
    const struct {
        double scale;
        double length;
        double opacity;
    } cases[] = {
        {0.05, 0.8, 0.5},    // a placeholder bar
        {1.0, 16.0, 1.0},    // spans the canvas
        {0.1, 1.6, 1.0},     // fully opaque from here
        {0.0001, 0.016, 0.001}, // never shorter than 0.001 of the height
        {2.0, 16.0, 1.0},    // never longer than the canvas
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        // The bar sits at x 9 and y 8, with width 2.
        Bar bar{{9, 8}, c.scale, Color::primaryButtonBackground, 2};
        auto strokes = RecordingWaveView::strokes({bar}, 16);
        ASSERT_EQ(strokes.size(), 1u);
        const auto& s = strokes.front();
        EXPECT_NEAR(s.line.length(), c.length, 1e-9);
        EXPECT_DOUBLE_EQ(s.line.x1(), 9);
        EXPECT_DOUBLE_EQ(s.line.x2(), 9);
        EXPECT_NEAR((s.line.y1() + s.line.y2()) / 2, 8, 1e-9) << "centred on the bar";
        EXPECT_NEAR(s.opacity, c.opacity, 1e-9);
        EXPECT_DOUBLE_EQ(s.width, 2);
        EXPECT_EQ(s.color, Color::primaryButtonBackground);
    }
}

} // namespace
