/*
 * Wraps one libpulse threaded main loop and, at a time, one context on it. Threads holding the
 * loop's lock connect, issue operations and then block in waitUntil. waitUntil sleeps on the
 * loop's condition until a callback calls signal() or a timer on the loop marks the deadline.
 * Contexts are replaced through dropContext and a fresh pa_context_new, and each one is numbered
 * by generation_ so that waiters and subscribers notice the change. A watch driven by the
 * scheduler's timers sends a server-info question on each tick and reports a server that leaves
 * one unanswered.
 */
#include "platform/hal/PulseConnection.h"

namespace murmurix::hal {

namespace {

// How often a watched server is asked whether it still answers.
constexpr runtime::Milliseconds kWatchInterval(500);

} // namespace

PulseConnection::PulseConnection(std::string clientName, runtime::Scheduler& scheduler,
    std::function<void()> onDisconnect, std::function<void()> onUnresponsive)
    : clientName_(std::move(clientName)),
      scheduler_(scheduler),
      onDisconnect_(std::move(onDisconnect)),
      onUnresponsive_(std::move(onUnresponsive)),
      loop_(pa_threaded_mainloop_new())
{
    pa_threaded_mainloop_set_name(loop_, "pulse-loop");
    pa_threaded_mainloop_start(loop_);
}

PulseConnection::~PulseConnection()
{
    {
        // The context is dropped under the lock, which ends the watch and detaches the callbacks;
        // the loop is stopped only after this scope has released the lock, as
        // pa_threaded_mainloop_stop requires.
        Lock lock(*this);
        dropContext();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::dropContext()
{
    // The watch ends first, so its pending ping operation, made on this context, is cancelled and
    // released before the context goes.
    endWatch();
    if (!context_)
        return;
    // Callbacks are detached before disconnecting, so no later state change, including the one the
    // disconnect causes, reaches onContextState to be counted as a loss or reported.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

bool PulseConnection::isReady() const
{
    return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::ensureConnected()
{
    if (isReady())
        return true;
    // A context in a good state that is not yet ready is still handshaking, possibly started by
    // another thread whose wait released the lock; it is waited for rather than replaced.
    const bool connecting = context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    if (!connecting) {
        dropContext();
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        context_ = pa_context_new(api, clientName_.c_str());
        if (!context_)
            return false;
        // The first context makes generation 1, so PulseServerEvents, starting from 0, subscribes
        // on it.
        ++generation_;
        pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
        // Never start a server of our own: no server means no device.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            dropContext();
            return false;
        }
    }
    const unsigned generation = generation_;
    // The wait also ends when another thread dropped or replaced the context meanwhile (null, or
    // generation_ moved on), or when the handshake failed.
    const bool answered = waitUntil([this, generation] {
        return !context_ || generation_ != generation || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))
            || pa_context_get_state(context_) == PA_CONTEXT_READY;
    });
    if (isReady())
        return true;
    // A server that does not finish the handshake is left alone: the next attempt starts afresh.
    if (!answered || (context_ && generation_ == generation))
        dropContext();
    // A context that another thread has made in the meantime is left for that thread; false is
    // returned either way.
    return false;
}

bool PulseConnection::wait(pa_operation* operation)
{
    if (!operation)
        return false;
    // Remembered so the wait ends if the context is replaced while the lock is released.
    pa_context* context = context_;
    const bool answered = waitUntil([&] {
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || context_ != context || !isReady();
    });
    const bool done = answered && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    // Still running means the deadline passed or the connection broke; cancelling keeps libpulse
    // from calling the callback later, when the caller's reply data may be gone.
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    // An answer that came just before the connection failed still yields false.
    return done && isReady();
}

// pa_threaded_mainloop_wait releases the lock while sleeping and retakes it before done() is
// checked again.
bool PulseConnection::waitUntil(const std::function<bool()>& done)
{
    if (done())
        return true;
    // A timer on the loop wakes this wait once the deadline has passed.
    struct Deadline {
        pa_threaded_mainloop* loop;
        bool passed = false;
    } deadline {loop_};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when {};
    // kServerTimeout is 2 000 000 µs: a wait begun at time t gives up at the first wake after t +
    // 2 s.
    pa_timeval_add(pa_gettimeofday(&when), kServerTimeout);
    pa_time_event* timer = api->time_new(api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* reached = static_cast<Deadline*>(userdata);
            reached->passed = true;
            pa_threaded_mainloop_signal(reached->loop, 0);
        },
        &deadline);
    bool answered = true;
    while (!done()) {
        if (deadline.passed) {
            answered = false;
            ++timeouts_;
            break;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    // Freed before this frame returns, which ends the timer's use of `deadline`.
    api->time_free(timer);
    return answered;
}

// Every state change signals, so ensureConnected's wait re-checks its predicate at each handshake
// step; only FAILED and TERMINATED count as losses.
void PulseConnection::onContextState(pa_context* context, void* self)
{
    auto* connection = static_cast<PulseConnection*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        ++connection->losses_;
        if (connection->onDisconnect_)
            connection->onDisconnect_();
    }
    connection->signal();
}

void PulseConnection::watch(bool on)
{
    if (!on) {
        endWatch();
        return;
    }
    // A second start keeps the one pending timer; no watch starts on a context that is not ready.
    if (watchTimer_ || !isReady())
        return;
    scheduleWatchTick();
}

void PulseConnection::scheduleWatchTick()
{
    // E.g. a tick scheduled in round 3 finds the round at 4 after endWatch and returns without
    // acting.
    const std::uint64_t round = watchRound_;
    watchTimer_ = scheduler_.after(kWatchInterval, [this, round] { onWatchTick(round); });
}

void PulseConnection::endWatch()
{
    if (watchTimer_) {
        scheduler_.cancel(*watchTimer_);
        watchTimer_.reset();
    }
    // Bumped even when no timer was pending, which also disarms a tick already waiting for the
    // lock.
    ++watchRound_;
    if (ping_) {
        pa_operation_cancel(ping_);
        pa_operation_unref(ping_);
        ping_ = nullptr;
    }
}

void PulseConnection::onWatchTick(std::uint64_t round)
{
    Lock lock(*this);
    if (round != watchRound_)
        return;
    // The timer has fired, so its id is forgotten before the next one is scheduled.
    watchTimer_.reset();
    // A stopped server keeps its socket open: the record streams just fall silent and no call
    // fails. Only a question left unanswered tells it from a quiet one.
    if (!isReady()) {
        endWatch(); // the context's end was reported on its own
        return;
    }
    const runtime::Clock::SteadyTime now = scheduler_.steadyNow();
    // E.g. a ping is sent at t = 0: ticks at about 0.5, 1.0 and 1.5 s find it running but younger
    // than 2 s; the tick at about 2.0 s finds it 2 s old and reports the server unresponsive.
    if (ping_ && pa_operation_get_state(ping_) == PA_OPERATION_RUNNING) {
        if (now - pingSent_ >= std::chrono::microseconds(kServerTimeout)) {
            ++timeouts_;
            endWatch();
            if (onUnresponsive_)
                onUnresponsive_();
            return;
        }
    } else {
        if (ping_)
            pa_operation_unref(ping_);
        // The callback does nothing; only the operation's state is read, on later ticks.
        ping_ = pa_context_get_server_info(context_, [](pa_context*, const pa_server_info*, void*) {}, nullptr);
        pingSent_ = now;
    }
    scheduleWatchTick();
}

} // namespace murmurix::hal
