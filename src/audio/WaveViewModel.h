#pragma once

#include "platform/runtime/Clock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace murmurix::audio {

/// Turns the recorder's level values into the bars of the live waveform: a bar clock adds one
/// bar every 1/15 s of unpaused time, each new level is shaped and smoothed into a bar height,
/// and every frame lays out the bars to draw, newest first (the view mirrors them so the newest
/// sits at the right-hand edge).
///
/// Main thread only: the waveform view calls update() once per displayed frame and redraws from
/// visibleBars without waiting for a notification.
class WaveViewModel {
public:
    /// The theme colour a bar is drawn in; the view resolves it for the current appearance.
    enum class BarColor { primaryButtonBackground, secondaryText };

    struct BarData {
        struct Point {
            double x = 0;
            double y = 0;
            bool operator==(const Point&) const = default;
        };
        /// Centre of the bar, in canvas points.
        Point position;
        /// Height as a fraction of the canvas height.
        double scale = 0;
        BarColor color = BarColor::secondaryText;
        /// Line width in points.
        double width = 0;
    };

    /// An integer drawn uniformly from 0 to 2^24 inclusive.
    using RandomSource = std::function<std::uint32_t()>;

    static constexpr double barStep = 1.0 / 15.0;
    static constexpr double minimumScale = 0.05;
    static constexpr double maximumScale = 1.0;
    static constexpr std::uint32_t randomRange = 1u << 24;
    /// A canvas is never wider than this many bars (400,000 points with the default bars).
    static constexpr std::int64_t maximumVisibleBars = 100000;

    /// `random` jitters the bar heights; the system's random source when empty.
    explicit WaveViewModel(RandomSource random = {});

    /// One frame: the frame's time, the recorder's pause state and current level, and the
    /// canvas size in points. Afterwards visibleBars holds the bars to draw.
    void update(runtime::Clock::SteadyTime date, bool isPaused, float level, double width, double height);
    /// Forgets the recorded bars; the bars of the last frame stay until the next update.
    void reset();

    /// Bars that fit `width`, plus two; a width that is not a finite positive number counts as 0.
    std::int64_t visibleCount(double width) const;
    /// The height of a new bar for `level`; advances the smoothing state.
    double scale(float level);

    const std::vector<BarData>& visibleBars() const { return visibleBars_; }
    /// Bar heights, newest first.
    const std::vector<double>& scalesInTime() const { return scalesInTime_; }
    double animatedTime() const { return animatedTime_; }
    std::int64_t displayedLastBarIndex() const { return displayedLastBarIndex_; }
    double barWidth() const { return barWidth_; }
    double barSpacing() const { return barSpacing_; }

private:
    void rebuildBars(std::int64_t count, double height);

    RandomSource random_;
    std::vector<double> scalesInTime_;
    double animatedTime_ = 0;
    std::int64_t displayedLastBarIndex_ = -1;
    std::optional<runtime::Clock::SteadyTime> previousUpdateTime_;
    float smoothedAudioLevel_ = 0;
    float previousRawLevel_ = 0;
    float levelVelocity_ = 0;
    double barWidth_ = 2;
    double barSpacing_ = 2;
    std::vector<BarData> visibleBars_;
};

} // namespace murmurix::audio
