/*
 * Reads server info and source or sink descriptions by name. Each read is one libpulse operation
 * whose callback fills a Reply on the caller's stack and signals the connection.
 * PulseConnection::wait blocks until the operation ends, and a false from it is passed on as a
 * server that did not answer.
 */
#include "platform/hal/PulseDeviceQuery.h"

namespace murmurix::hal {

namespace {

// What a look-up's callback hands back to the waiting thread.
template<typename Answer>
struct Reply {
    // Carried so that a callback on the loop's thread can wake the waiting thread.
    PulseConnection& connection;
    Answer answer {};
};

template<typename Info>
void onDeviceInfo(pa_context*, const Info* info, int eol, void* userdata)
{
    auto* reply = static_cast<Reply<std::optional<PulseDeviceInfo>>*>(userdata);
    // A by-name lookup calls back with eol 0 and the entry, then again with eol set to end the
    // list; only the entry is kept, so an unknown name leaves the answer empty.
    if (eol == 0 && info)
        reply->answer = PulseDeviceInfo::of(*info);
    reply->connection.signal();
}

} // namespace

PulseDeviceInfo PulseDeviceInfo::of(const pa_source_info& source)
{
    PulseDeviceInfo device;
    device.name = source.name;
    device.index = source.index;
    device.sampleSpec = source.sample_spec;
    // A source that monitors a sink names that sink's index; other sources carry PA_INVALID_INDEX.
    device.isMonitor = source.monitor_of_sink != PA_INVALID_INDEX;
    return device;
}

PulseDeviceInfo PulseDeviceInfo::of(const pa_sink_info& sink)
{
    PulseDeviceInfo device;
    device.name = sink.name;
    device.index = sink.index;
    device.sampleSpec = sink.sample_spec;
    device.monitorSource = sink.monitor_source_name ? sink.monitor_source_name : "";
    return device;
}

bool PulseDeviceQuery::readDefaults(std::string& source, std::string& sink)
{
    struct Defaults {
        // Tells a call that never got info apart from one whose default names are empty.
        bool found = false;
        std::string source;
        std::string sink;
    };
    Reply<Defaults> reply {connection_};
    const auto onServerInfo = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* reply = static_cast<Reply<Defaults>*>(userdata);
        if (info) {
            reply->answer.found = true;
            reply->answer.source = info->default_source_name ? info->default_source_name : "";
            reply->answer.sink = info->default_sink_name ? info->default_sink_name : "";
        }
        reply->connection.signal();
    };
    // The names are copied inside the callback, since libpulse's strings are only valid while it
    // runs.
    if (!connection_.wait(pa_context_get_server_info(connection_.context(), onServerInfo, &reply)) || !reply.answer.found)
        return false;
    source = reply.answer.source;
    sink = reply.answer.sink;
    return true;
}

bool PulseDeviceQuery::readSource(const std::string& name, std::optional<PulseDeviceInfo>& device)
{
    Reply<std::optional<PulseDeviceInfo>> reply {connection_};
    if (!connection_.wait(pa_context_get_source_info_by_name(connection_.context(), name.c_str(),
            &onDeviceInfo<pa_source_info>, &reply)))
        return false;
    // True with an empty device means the server answered but no source has that name.
    device = std::move(reply.answer);
    return true;
}

bool PulseDeviceQuery::readSink(const std::string& name, std::optional<PulseDeviceInfo>& device)
{
    Reply<std::optional<PulseDeviceInfo>> reply {connection_};
    if (!connection_.wait(
            pa_context_get_sink_info_by_name(connection_.context(), name.c_str(), &onDeviceInfo<pa_sink_info>, &reply)))
        return false;
    device = std::move(reply.answer);
    return true;
}

} // namespace murmurix::hal
