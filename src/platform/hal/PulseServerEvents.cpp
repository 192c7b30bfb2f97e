/*
 * Subscribes the current context to source, sink and server events and turns them, on the loop's
 * thread, into handler calls. Removals are passed on by index. A server change starts a
 * server-info lookup, then a sink lookup that reports the new default sink. followedSink_ carries
 * the last default seen between these callbacks.
 */
#include "platform/hal/PulseServerEvents.h"

namespace murmurix::hal {

PulseServerEvents::PulseServerEvents(PulseConnection& connection, Handler& handler)
    : connection_(connection), handler_(handler)
{
}

void PulseServerEvents::subscribe()
{
    // E.g. before any connection, generation 0 matches the initial 0 and nothing is done; after
    // the first connect it is 1, and the subscription is made once per context.
    if (subscribedGeneration_ == connection_.generation())
        return;
    subscribedGeneration_ = connection_.generation();
    // The callback is installed before subscribing, so no event after the confirmation is missed.
    pa_context_set_subscribe_callback(connection_.context(), &PulseServerEvents::onEvent, this);
    connection_.wait(pa_context_subscribe(connection_.context(),
        pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER),
        [](pa_context*, int, void* connection) { static_cast<PulseConnection*>(connection)->signal(); }, &connection_));
}

void PulseServerEvents::askForDefaultSink()
{
    // Not waited on: the reference is dropped at once and the answer arrives in onServerInfo.
    if (pa_operation* operation = pa_context_get_server_info(connection_.context(), &PulseServerEvents::onServerInfo, this))
        pa_operation_unref(operation);
}

void PulseServerEvents::onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self)
{
    auto* events = static_cast<PulseServerEvents*>(self);
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
        // The default devices may have changed.
        events->askForDefaultSink();
        return;
    }
    // New and changed sources and sinks are ignored.
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE)
        return;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE)
        events->handler_.sourceRemoved(index);
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK)
        events->handler_.sinkRemoved(index);
}

void PulseServerEvents::onServerInfo(pa_context* context, const pa_server_info* info, void* self)
{
    auto* events = static_cast<PulseServerEvents*>(self);
    // An empty followedSink_ means sawDefaultSink has not supplied a name yet, so nothing is
    // followed.
    if (!info || events->followedSink_.empty())
        return;
    if (!info->default_sink_name || !*info->default_sink_name) {
        events->handler_.noDefaultSink();
        return;
    }
    if (events->followedSink_ == info->default_sink_name && !events->handler_.mustFollow())
        return;
    // Remembered before the sink is found, so a repeated server event naming the same default
    // looks it up again only if mustFollow() asks.
    events->followedSink_ = info->default_sink_name;
    if (pa_operation* operation
        = pa_context_get_sink_info_by_name(context, info->default_sink_name, &PulseServerEvents::onDefaultSink, self))
        pa_operation_unref(operation);
}

void PulseServerEvents::onDefaultSink(pa_context* context, const pa_sink_info* info, int eol, void* self)
{
    auto* events = static_cast<PulseServerEvents*>(self);
    // eol > 0 is the end marker after the entry, which was already handled.
    if (eol > 0)
        return;
    // Gone again before it was found.
    if (eol < 0 || !info || !info->monitor_source_name) {
        events->handler_.noDefaultSink();
        return;
    }
    events->handler_.defaultSinkChanged(context, *info);
}

} // namespace murmurix::hal
