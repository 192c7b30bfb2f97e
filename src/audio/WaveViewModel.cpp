/*
 * Keeps the waveform's state between frames. update() measures elapsed time and advances the bar
 * clock only while unpaused; when a bar step has passed, it puts one height from scale() at the
 * front of the history. rebuildBars() then lays out the bars that fit the width. scale() carries
 * smoothing state across calls, and reset() clears that state together with the history.
 */
#include "audio/WaveViewModel.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace murmurix::audio {

WaveViewModel::WaveViewModel(RandomSource random) : random_(std::move(random))
{
    if (!random_)
        random_ = [] { return QRandomGenerator::global()->bounded(randomRange + 1); };
}

std::int64_t WaveViewModel::visibleCount(double width) const
{
    if (!std::isfinite(width) || width < 0)
        width = 0;
    // Capped before the conversion: a width beyond any screen must not overflow the count.
    const double fitting = std::min(std::floor(width / (barWidth_ + barSpacing_)), double(maximumVisibleBars - 2));
    // With 2-point bars and 2-point spacing, a width of 100 gives floor(100 / 4) + 2 = 27 bars; a
    // negative or non-finite width gives 2.
    return std::int64_t(fitting) + 2;
}

void WaveViewModel::update(runtime::Clock::SteadyTime date, bool isPaused, float level, double width, double height)
{
    const std::int64_t count = visibleCount(width);
    const double dt = previousUpdateTime_ ? std::chrono::duration<double>(date - *previousUpdateTime_).count() : 0.0;
    previousUpdateTime_ = date;
    // After a long gap (the view was hidden, the machine slept) the clock picks up from here.
    if (!(dt < 1.0))
        return;
    if (!isPaused) {
        animatedTime_ += dt;
        const auto step = std::int64_t(std::trunc(animatedTime_ / barStep));
        // At most one bar is added per frame, so after a slow frame the index trails the step and
        // catches up one bar per frame; the first unpaused frame adds bar 0.
        if (displayedLastBarIndex_ < step) {
            scalesInTime_.insert(scalesInTime_.begin(), scale(level));
            if (std::int64_t(scalesInTime_.size()) > count)
                scalesInTime_.resize(std::size_t(count));
            ++displayedLastBarIndex_;
        }
    }
    rebuildBars(count, height);
}

void WaveViewModel::reset()
{
    scalesInTime_.clear();
    animatedTime_ = 0;
    displayedLastBarIndex_ = -1;
    smoothedAudioLevel_ = 0;
    previousRawLevel_ = 0;
    levelVelocity_ = 0;
}

double WaveViewModel::scale(float level)
{
    const float x = level;
    levelVelocity_ = 0.7f * (x - previousRawLevel_) + 0.3f * levelVelocity_;
    previousRawLevel_ = x;
    const float speed = 40.0f * std::fabs(levelVelocity_);

    float t = 1.0f;
    // Levels of 0.08 and above count as full. Below that, a level of 0.04 gives t = 0.5 and a
    // shaped value near 0.68.
    if (x < 0.08f)
        t = x >= 0.0f ? x / 0.08f : 0.0f;
    const float shaped = std::pow(t, 0.5555556f);

    // A fast-changing level follows at once; a steady one is smoothed more.
    const float c = speed < 0.4f ? std::max(0.4f - speed, 0.1f) : 0.1f;
    smoothedAudioLevel_ = (1.0f - c) * shaped + c * smoothedAudioLevel_;
    const float m = 0.3f * shaped + 0.7f * smoothedAudioLevel_;

    const std::uint32_t k = random_();
    // k = 0 gives -0.008, k = 2^23 gives 0, and k = randomRange gives 0.008.
    const float jitter = k >= randomRange ? 0.008f : float(k) * (1.0f / float(randomRange)) * 0.016f - 0.008f;
    const float r = 0.95f * m + 0.05f + m * jitter;
    if (!(r < 1.0f))
        return maximumScale;
    return std::max(r, float(minimumScale));
}

void WaveViewModel::rebuildBars(std::int64_t count, double height)
{
    const auto n = std::int64_t(scalesInTime_.size());
    std::vector<BarData> bars;
    bars.reserve(std::size_t(count));
    for (std::int64_t i = 0; i < count; ++i) {
        double s = minimumScale;
        BarColor color = BarColor::secondaryText;
        if (i < n) {
            const auto at = [&](std::int64_t index) { return scalesInTime_[std::size_t(index)]; };
            s = at(i);
            if (i > 0 && i < n - 1)
                s = 0.8 * at(i) + 0.1 * at(i - 1) + 0.1 * at(i + 1);
            color = BarColor::primaryButtonBackground;
        }
        // Bars past the history stay at minimumScale in the secondary colour; with the default
        // sizes, bar i is centred at x = 4i + 1.
        bars.push_back({{double(i) * (barWidth_ + barSpacing_) + barWidth_ / 2, height / 2}, s, color, barWidth_});
    }
    visibleBars_ = std::move(bars);
}

} // namespace murmurix::audio
