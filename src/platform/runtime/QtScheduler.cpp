/*
 * Runs scheduled work through single-shot Qt timers on the thread that owns context_, and reads
 * the real steady and system clocks. after() files the work in pending_ by id before starting any
 * timer, and fire() takes it back out, so cancel() only has to erase the entry.
 */
#include "platform/runtime/QtScheduler.h"

#include <QTimer>

namespace murmurix::runtime {

QtScheduler::QtScheduler() = default;

QtScheduler::~QtScheduler() = default;

TimerId QtScheduler::after(Milliseconds delay, std::function<void()> work)
{
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        // Stored before the timer is started, so a cancel() that comes before the queued start
        // still prevents the work from running.
        pending_.emplace(id, std::move(work));
    }
    // QTimer must be started on the thread that owns its context; hop there first.
    QMetaObject::invokeMethod(
        &context_,
        [this, id, delay] { QTimer::singleShot(delay, Qt::PreciseTimer, &context_, [this, id] { fire(id); }); },
        Qt::QueuedConnection);
    return id;
}

void QtScheduler::cancel(TimerId id)
{
    std::lock_guard lock(mutex_);
    pending_.erase(id);
}

void QtScheduler::fire(TimerId id)
{
    // The work is moved out and erased under the lock but run outside it, so it may call after()
    // or cancel() itself; an id that is no longer in the map was cancelled.
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end())
            return;
        work = std::move(it->second);
        pending_.erase(it);
    }
    work();
}

Clock::SteadyTime QtScheduler::steadyNow() const { return std::chrono::steady_clock::now(); }

Clock::WallTime QtScheduler::wallNow() const { return std::chrono::system_clock::now(); }

} // namespace murmurix::runtime
