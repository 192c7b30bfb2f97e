#include "platform/hal/PulseConnection.h"

namespace murmurix::hal {

PulseConnection::PulseConnection(std::string clientName, std::function<void()> onDisconnect)
    : clientName_(std::move(clientName)), onDisconnect_(std::move(onDisconnect)), loop_(pa_threaded_mainloop_new())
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
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            dropContext();
            return false;
        }
        waitForSignal();
    }
}

bool PulseConnection::wait(pa_operation* operation)
{
    if (!operation)
        return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!isReady()) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
            return false;
        }
        waitForSignal();
    }
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done && isReady();
}

void PulseConnection::onContextState(pa_context* context, void* self)
{
    auto* connection = static_cast<PulseConnection*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && connection->onDisconnect_)
        connection->onDisconnect_();
    connection->signal();
}

} // namespace murmurix::hal
