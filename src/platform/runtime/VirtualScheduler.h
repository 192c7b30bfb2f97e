#pragma once

#include "platform/runtime/Scheduler.h"

#include <map>
#include <mutex>
#include <utility>

namespace murmurix::runtime {

/// A scheduler for tests: time stands still until advance() moves it, and work runs inside
/// advance() on the calling (main) thread, in due-time order.
class VirtualScheduler final : public Scheduler {
public:
    /// Wall time starts at `start` (2026-01-01 00:00:00 UTC unless given); steady time at zero.
    explicit VirtualScheduler(WallTime start = defaultStart());

    TimerId after(Milliseconds delay, std::function<void()> work) override;
    void cancel(TimerId id) override;
    SteadyTime steadyNow() const override;
    WallTime wallNow() const override;

    /// Moves time forward by `by`, running everything that falls due, including work scheduled
    /// by that work when it falls due within the window. advance(0ms) runs what is posted.
    void advance(Milliseconds by);
    /// Runs what is due now, as advance(0ms).
    void runPending() { advance(Milliseconds(0)); }
    /// Number of timers not yet run.
    std::size_t pendingCount() const;
    /// Milliseconds since the scheduler was made.
    Milliseconds elapsed() const;

    static WallTime defaultStart();

private:
    mutable std::mutex mutex_;
    Milliseconds now_{0};
    WallTime start_;
    TimerId nextId_ = 1;
    // Ordered by (due time, id): same-time work keeps its scheduling order.
    std::map<std::pair<Milliseconds, TimerId>, std::function<void()>> queue_;
};

} // namespace murmurix::runtime
