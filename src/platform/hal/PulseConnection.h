#pragma once

#include "platform/runtime/Scheduler.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace murmurix::hal {

/// One connection to the sound server: a libpulse threaded main loop and its context.
///
/// Locking. The main loop's lock guards the context, every stream and every libpulse object made
/// on it. A thread other than the loop's takes it with Lock around each use of libpulse, and may
/// then wait for an answer with wait()/waitUntil() (which release the lock while waiting).
///
/// Every wait on the server has a deadline of its own (kServerTimeout): a server that does not
/// answer in time (stopped, hung) fails the wait, which is counted (timeouts()), instead of
/// holding the caller for libpulse's own half-minute timeouts. While watched, a server that
/// stops answering between calls (stopped, hung) is noticed too, within the same deadline: the
/// watch asks on the scheduler's timers and measures on its clock, and its questions are sent
/// from the scheduler's thread, which takes the lock briefly for each.
/// Callbacks run on the loop's thread with the lock already held: they never take it, never wait,
/// never block and never call Qt; they hand their results over and call signal().
/// No method may be called from the loop's thread except context(), isReady() and signal().
class PulseConnection {
public:
    /// `onDisconnect` runs when the context fails or ends (no server, or the server went away),
    /// with the lock held, on the loop's thread or on the thread that was connecting;
    /// `onUnresponsive` when the watched server stopped answering, with the lock held, on the
    /// scheduler's thread. `scheduler` must outlive this object, which is destroyed on the
    /// scheduler's thread, so that no tick of the watch is under way then.
    PulseConnection(std::string clientName, runtime::Scheduler& scheduler, std::function<void()> onDisconnect,
        std::function<void()> onUnresponsive = {});
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    class Lock {
    public:
        explicit Lock(PulseConnection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    static constexpr pa_usec_t kServerTimeout = 2 * PA_USEC_PER_SEC;

    /// Lock held. Connects, or connects again when the server went away since. Blocks until the
    /// context is ready or has failed (a connection under way on another thread is waited for);
    /// false when the server cannot be reached or does not answer in time.
    bool ensureConnected();
    /// Lock held. Counts the contexts made, so a caller can tell that it talks to a new one.
    unsigned generation() const { return generation_; }
    /// Lock held. The current context; null before the first connection.
    pa_context* context() const { return context_; }
    /// Lock held.
    bool isReady() const;
    /// Lock held. Waits until `operation` is done (and releases it); false when the connection
    /// failed meanwhile or the server did not answer in time (the operation is then cancelled).
    bool wait(pa_operation* operation);
    /// Lock held. Waits, woken by every signal(), until `done` holds; false when the deadline
    /// passed first.
    bool waitUntil(const std::function<bool()>& done);
    /// Lock held. While on, the server is asked twice a second whether it still answers; one that
    /// leaves a question unanswered for kServerTimeout counts as a timeout, calls `onUnresponsive`
    /// and ends the watch. For as long as a recording depends on the server.
    void watch(bool on);
    /// Any thread. Waits that ran out of time, the watch's included, since this object was made.
    std::uint64_t timeouts() const { return timeouts_; }
    /// Any thread. Contexts that failed or ended: no server answered, or the server went away.
    std::uint64_t losses() const { return losses_; }
    /// From callbacks: wakes every waiter.
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

private:
    static void onContextState(pa_context* context, void* self);
    /// Takes the lock; does nothing once the watch that scheduled it has ended.
    void onWatchTick(std::uint64_t round);
    void scheduleWatchTick();
    void dropContext();
    void endWatch();

    std::string clientName_;
    runtime::Scheduler& scheduler_;
    std::function<void()> onDisconnect_;
    std::function<void()> onUnresponsive_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    unsigned generation_ = 0;
    std::atomic<std::uint64_t> timeouts_ = 0;
    std::atomic<std::uint64_t> losses_ = 0;
    // The watch (lock held): its next tick; the round, counted up as each watch ends, so that a
    // tick that was due as its watch ended does nothing; the question on its way with the time it
    // was asked.
    std::optional<runtime::TimerId> watchTimer_;
    std::uint64_t watchRound_ = 0;
    pa_operation* ping_ = nullptr;
    runtime::Clock::SteadyTime pingSent_ {};
};

} // namespace murmurix::hal
