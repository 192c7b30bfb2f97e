/*
 * Tracks each suspended coroutine's wait under a fresh id, together with its timer and the address
 * of its outcome. Whichever comes first, the timer or a finishAll from wakeAll or the destructor,
 * removes the entry and resumes the coroutine; the other then finds nothing to do.
 */
#include "server/auth/Sleeps.h"

#include <utility>

namespace murmurix::server {

void Sleeps::Awaitable::await_suspend(std::coroutine_handle<> handle)
{
    Sleeps& sleeps = sleeps_;
    const std::uint64_t id = sleeps.nextId_++;
    Outcome* outcome = &outcome_;
    const runtime::TimerId timer = sleeps.scheduler_.after(delay_, [&sleeps, id] {
        auto found = sleeps.pending_.find(id);
        if (found == sleeps.pending_.end())
            return;
        // The entry is copied and erased before resuming, since the resumed coroutine may start a
        // new wait.
        Pending pending = found->second;
        sleeps.pending_.erase(found);
        *pending.outcome = Outcome::elapsed;
        pending.handle.resume();
    });
    sleeps.pending_.emplace(id, Pending{timer, handle, outcome});
}

Sleeps::~Sleeps()
{
    finishAll(Outcome::cancelled);
}

void Sleeps::wakeAll()
{
    finishAll(Outcome::woken);
}

void Sleeps::finishAll(Outcome outcome)
{
    // A resumed waiter may start a new wait; that one is not finished here.
    std::map<std::uint64_t, Pending> finishing = std::exchange(pending_, {});
    for (auto& [id, pending] : finishing) {
        scheduler_.cancel(pending.timer);
        *pending.outcome = outcome;
        pending.handle.resume();
    }
}

} // namespace murmurix::server
