/*
 * A single rescheduling timer enforces an idle limit. Each firing measures the idle time since the
 * last progress and either waits out the remainder or runs the timeout.
 */
#include "platform/http/RequestTimeout.h"

namespace murmurix::http {

RequestTimeout::RequestTimeout(runtime::Scheduler& scheduler, std::chrono::milliseconds timeout,
                               std::function<void()> onTimeout)
    : scheduler_(scheduler), timeout_(timeout), onTimeout_(std::move(onTimeout)), lastProgress_(scheduler.steadyNow())
{
    wait(timeout_);
}

RequestTimeout::~RequestTimeout() { stop(); }

void RequestTimeout::progress() { lastProgress_ = scheduler_.steadyNow(); }

void RequestTimeout::stop()
{
    if (timer_)
        scheduler_.cancel(timer_);
    timer_ = 0;
}

void RequestTimeout::wait(std::chrono::milliseconds delay)
{
    // A cancelled timer never runs, so the timer cannot outlive this object.
    timer_ = scheduler_.after(delay, [this] {
        timer_ = 0;
        auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(scheduler_.steadyNow() - lastProgress_);
        if (idle < timeout_) {
            // For example, with a 30 s limit and progress at 10 s, idle is 20 s when the timer
            // fires at 30 s, so it waits 10 s more.
            wait(timeout_ - idle);
            return;
        }
        // Set before the callback, so fired() already reads true inside it.
        fired_ = true;
        onTimeout_();
    });
}

} // namespace murmurix::http
