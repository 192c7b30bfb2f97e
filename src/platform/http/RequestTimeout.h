#pragma once

#include "platform/runtime/Scheduler.h"

#include <chrono>
#include <functional>

namespace murmurix::http {

/// The time limit of one exchange: `onTimeout` runs once the exchange has made no progress for
/// `timeout`. Progress only records its time; the one pending timer, when it falls due, waits out
/// the rest of the limit from the latest progress. So an upload's thousands of progress reports
/// leave no timers behind.
///
/// Main thread only; the scheduler must outlive it. Destroying it (or stop()) cancels the timer.
class RequestTimeout {
public:
    RequestTimeout(runtime::Scheduler& scheduler, std::chrono::milliseconds timeout, std::function<void()> onTimeout);
    RequestTimeout(const RequestTimeout&) = delete;
    RequestTimeout& operator=(const RequestTimeout&) = delete;
    ~RequestTimeout();

    /// The exchange moved: the limit counts from now.
    void progress();
    /// The exchange ended: the timeout never fires.
    void stop();
    /// Whether the timeout fired.
    bool fired() const { return fired_; }

private:
    void wait(std::chrono::milliseconds delay);

    runtime::Scheduler& scheduler_;
    std::chrono::milliseconds timeout_;
    std::function<void()> onTimeout_;
    runtime::TimerId timer_ = 0;
    runtime::Clock::SteadyTime lastProgress_;
    bool fired_ = false;
};

} // namespace murmurix::http
