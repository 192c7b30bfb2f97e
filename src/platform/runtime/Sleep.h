#pragma once

#include "platform/runtime/Scheduler.h"

#include <coroutine>

namespace murmurix::runtime {

/// `co_await sleepFor(scheduler, 2000ms)` inside a QCoro task: resumes on the main thread once the
/// scheduler's time has moved on by `delay`. The owner of the coroutine must outlive the wait.
class SleepAwaitable {
public:
    SleepAwaitable(Scheduler& scheduler, Milliseconds delay) : scheduler_(scheduler), delay_(delay) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        scheduler_.after(delay_, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}

private:
    Scheduler& scheduler_;
    Milliseconds delay_;
};

inline SleepAwaitable sleepFor(Scheduler& scheduler, Milliseconds delay) { return {scheduler, delay}; }

} // namespace murmurix::runtime
