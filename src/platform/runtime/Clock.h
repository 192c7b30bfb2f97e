#pragma once

#include <chrono>

namespace murmurix::runtime {

/// Source of time for everything that reads a clock. Thread-safe.
class Clock {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    /// Monotonic time: for elapsed durations and deadlines.
    virtual SteadyTime steadyNow() const = 0;
    /// Calendar time: for dates that are stored or shown.
    virtual WallTime wallNow() const = 0;
};

} // namespace murmurix::runtime
