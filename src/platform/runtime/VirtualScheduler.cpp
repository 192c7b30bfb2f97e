/*
 * Keeps virtual time in now_ and the timers in a map keyed by (due time, id), so the first entry
 * is always the next to run. Nothing runs until advance() takes due entries one at a time and runs
 * them on the caller's thread.
 */
#include "platform/runtime/VirtualScheduler.h"

namespace murmurix::runtime {

VirtualScheduler::VirtualScheduler(WallTime start) : start_(start) {}

Clock::WallTime VirtualScheduler::defaultStart()
{
    using namespace std::chrono;
    return sys_days(year(2026) / January / 1);
}

TimerId VirtualScheduler::after(Milliseconds delay, std::function<void()> work)
{
    std::lock_guard lock(mutex_);
    TimerId id = nextId_++;
    // Negative delays are clamped to zero, so such work is due now and never in the past.
    queue_.emplace(std::make_pair(now_ + std::max(delay, Milliseconds(0)), id), std::move(work));
    return id;
}

void VirtualScheduler::cancel(TimerId id)
{
    std::lock_guard lock(mutex_);
    // The map is keyed by due time, so finding an id takes a scan; an unknown id changes nothing.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->first.second == id) {
            queue_.erase(it);
            return;
        }
    }
}

void VirtualScheduler::advance(Milliseconds by)
{
    Milliseconds target;
    {
        std::lock_guard lock(mutex_);
        // The target is fixed before anything runs. With timers due at 50 and 150, advance(100)
        // runs the first at now_ 50. It also runs work that this timer adds with after(30), which
        // is due at 80. It leaves the 150 timer, and ends with now_ at 100.
        target = now_ + by;
    }
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            auto it = queue_.begin();
            if (it == queue_.end() || it->first.first > target)
                break;
            now_ = std::max(now_, it->first.first);
            work = std::move(it->second);
            queue_.erase(it);
        }
        // Run without the lock so the work can schedule or cancel timers.
        work();
    }
    std::lock_guard lock(mutex_);
    now_ = target;
}

std::size_t VirtualScheduler::pendingCount() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

Milliseconds VirtualScheduler::elapsed() const
{
    std::lock_guard lock(mutex_);
    return now_;
}

Clock::SteadyTime VirtualScheduler::steadyNow() const { return SteadyTime(elapsed()); }

Clock::WallTime VirtualScheduler::wallNow() const { return start_ + elapsed(); }

} // namespace murmurix::runtime
