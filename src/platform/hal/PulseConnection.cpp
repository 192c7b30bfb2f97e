#include "platform/hal/PulseConnection.h"

namespace murmurix::hal {

namespace {

// How often a watched server is asked whether it still answers.
constexpr pa_usec_t kWatchInterval = PA_USEC_PER_SEC / 2;

} // namespace

PulseConnection::PulseConnection(std::string clientName, std::function<void()> onDisconnect,
    std::function<void()> onUnresponsive)
    : clientName_(std::move(clientName)),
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
        Lock lock(*this);
        dropContext();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::dropContext()
{
    endWatch();
    if (!context_)
        return;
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
    const bool connecting = context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    if (!connecting) {
        dropContext();
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        context_ = pa_context_new(api, clientName_.c_str());
        if (!context_)
            return false;
        ++generation_;
        pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
        // Never start a server of our own: no server means no device.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            dropContext();
            return false;
        }
    }
    const unsigned generation = generation_;
    const bool answered = waitUntil([this, generation] {
        return !context_ || generation_ != generation || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))
            || pa_context_get_state(context_) == PA_CONTEXT_READY;
    });
    if (isReady())
        return true;
    // A server that does not finish the handshake is left alone: the next attempt starts afresh.
    if (!answered || (context_ && generation_ == generation))
        dropContext();
    return false;
}

bool PulseConnection::wait(pa_operation* operation)
{
    if (!operation)
        return false;
    pa_context* context = context_;
    const bool answered = waitUntil([&] {
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING || context_ != context || !isReady();
    });
    const bool done = answered && pa_operation_get_state(operation) == PA_OPERATION_DONE;
    if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done && isReady();
}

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
    api->time_free(timer);
    return answered;
}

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
    if (watchTimer_ || !isReady())
        return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when {};
    pa_timeval_add(pa_gettimeofday(&when), kWatchInterval);
    watchTimer_ = api->time_new(api, &when, &PulseConnection::onWatchTick, this);
}

void PulseConnection::endWatch()
{
    if (watchTimer_) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        api->time_free(watchTimer_);
        watchTimer_ = nullptr;
    }
    if (ping_) {
        pa_operation_cancel(ping_);
        pa_operation_unref(ping_);
        ping_ = nullptr;
    }
}

void PulseConnection::onWatchTick(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self)
{
    // A stopped server keeps its socket open: the record streams just fall silent and no call
    // fails. Only a question left unanswered tells it from a quiet one.
    auto* connection = static_cast<PulseConnection*>(self);
    if (!connection->isReady()) {
        connection->endWatch(); // the context's end was reported on its own
        return;
    }
    timeval now {};
    pa_gettimeofday(&now);
    if (connection->ping_ && pa_operation_get_state(connection->ping_) == PA_OPERATION_RUNNING) {
        if (pa_timeval_diff(&now, &connection->pingSent_) >= kServerTimeout) {
            ++connection->timeouts_;
            connection->endWatch();
            if (connection->onUnresponsive_)
                connection->onUnresponsive_();
            return;
        }
    } else {
        if (connection->ping_)
            pa_operation_unref(connection->ping_);
        connection->ping_ = pa_context_get_server_info(
            connection->context_, [](pa_context*, const pa_server_info*, void*) {}, nullptr);
        connection->pingSent_ = now;
    }
    timeval next = now;
    api->time_restart(event, pa_timeval_add(&next, kWatchInterval));
}

} // namespace murmurix::hal
