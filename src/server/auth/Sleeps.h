#pragma once

#include "platform/runtime/Scheduler.h"

#include <coroutine>
#include <cstdint>
#include <map>

namespace murmurix::server {

/// The timed waits of one owner's coroutines, which the owner can end early (a wake-up after the
/// computer slept) or call off (the owner goes away). Main thread only.
class Sleeps {
public:
    enum class Outcome { elapsed, woken, cancelled };

    class Awaitable {
    public:
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        Outcome await_resume() const noexcept { return outcome_; }

    private:
        friend class Sleeps;
        Awaitable(Sleeps& sleeps, runtime::Milliseconds delay) : sleeps_(sleeps), delay_(delay) {}

        Sleeps& sleeps_;
        runtime::Milliseconds delay_;
        Outcome outcome_ = Outcome::cancelled;
    };

    explicit Sleeps(runtime::Scheduler& scheduler) : scheduler_(scheduler) {}
    Sleeps(const Sleeps&) = delete;
    Sleeps& operator=(const Sleeps&) = delete;
    /// Calls off every pending wait: each waiter resumes at once with `cancelled` and must not
    /// touch its owner any more.
    ~Sleeps();

    /// `co_await sleeps.sleep(delay)`: resumes on the main thread with `elapsed` once the
    /// scheduler's time has moved on by `delay`, or earlier with `woken` or `cancelled`.
    Awaitable sleep(runtime::Milliseconds delay) { return Awaitable(*this, delay); }
    /// Ends every pending wait now with `woken`.
    void wakeAll();

private:
    struct Pending {
        runtime::TimerId timer;
        std::coroutine_handle<> handle;
        Outcome* outcome;
    };
    void finishAll(Outcome outcome);

    runtime::Scheduler& scheduler_;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Pending> pending_;
};

} // namespace murmurix::server
