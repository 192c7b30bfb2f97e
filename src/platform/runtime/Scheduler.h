#pragma once

#include "platform/runtime/Clock.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace murmurix::runtime {

using Milliseconds = std::chrono::milliseconds;
using TimerId = std::uint64_t;

/// Runs work on the main thread, now (posted) or after a delay, and tells the time.
///
/// Every delay, timer and clock read of the application goes through one Scheduler, so tests can
/// replace it with VirtualScheduler and move time forward without sleeping.
/// All operations are thread-safe; the work always runs on the main thread, in due-time order,
/// and work due at the same time runs in the order it was scheduled.
class Scheduler : public Clock {
public:
    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    /// Runs `work` once on the main thread after `delay`. The id stays valid for cancel().
    virtual TimerId after(Milliseconds delay, std::function<void()> work) = 0;
    /// Forgets a pending timer; does nothing when it already ran or was cancelled.
    virtual void cancel(TimerId id) = 0;

    /// Posts `work` to the main queue: it runs after the current main-thread work, even when the
    /// caller is on the main thread already.
    TimerId post(std::function<void()> work) { return after(Milliseconds(0), std::move(work)); }
};

} // namespace murmurix::runtime
