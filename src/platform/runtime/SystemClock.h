#pragma once

#include "platform/runtime/Clock.h"

namespace murmurix::runtime {

/// The real clocks, for code that reads the time but schedules nothing.
class SystemClock final : public Clock {
public:
    SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }

    /// One shared instance; it holds no state.
    static const SystemClock& instance()
    {
        static const SystemClock clock;
        return clock;
    }
};

} // namespace murmurix::runtime
