#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace murmurix::test {

/// Strength of `frequency` in every `step`-th of `count` samples taken at `rate` (Goertzel),
/// relative to a full-scale sine.
inline double toneLevel(const float* samples, std::size_t count, std::size_t step, double frequency,
                        double rate = 48000)
{
    const double k = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; i += step, ++n) {
        const double s0 = samples[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / double(n);
}

/// Strongest level of `frequency` in the first of `channels` interleaved 48 kHz channels over
/// windows of 0.1 s: real sound servers deliver in bursts, so a tone may be anywhere in what was
/// captured.
inline double strongestTone(const std::vector<float>& samples, std::size_t channels, double frequency)
{
    const std::size_t window = 4800 * channels;
    double best = 0;
    for (std::size_t start = 0; start + window <= samples.size(); start += window)
        best = std::max(best, toneLevel(samples.data() + start, window, channels, frequency));
    return best;
}

/// Level of `frequency` in each 0.1 s window of mono 48 kHz `samples`, for failure messages: it
/// shows whether a weak tone is weak throughout or missing in places.
inline std::string toneProfile(const std::vector<float>& samples, double frequency)
{
    std::string profile;
    char level[16];
    for (std::size_t start = 0; start + 4800 <= samples.size(); start += 4800) {
        std::snprintf(level, sizeof level, " %.2f", toneLevel(samples.data() + start, 4800, 1, frequency));
        profile += level;
    }
    return profile;
}

} // namespace murmurix::test
