/*
 * Answers whether a microphone and system audio can be recorded by opening a short-lived
 * PulseAudio connection on each probe() call. A Session runs its own main loop with one deadline,
 * taken from the injected clock, for every wait. probe() asks for the default source and sink
 * names, looks up the source, then the sink and its monitor source. Any step that fails or runs
 * out of time returns a default CaptureDevices, and serverReachable is set only after every step
 * has succeeded.
 */
#include "platform/tcc/pulse/PulseCaptureProbe.h"

#include <pulse/pulseaudio.h>

#include <functional>
#include <optional>

namespace murmurix::tcc {

namespace {

bool isMonitorName(const std::string& name)
{
    static const std::string suffix = ".monitor";
    // The size check keeps the compare position from underflowing: "x.monitor" matches, while
    // ".mon" is too short and is rejected before comparing.
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One probe's connection on a plain (unthreaded) main loop that only this thread runs, so no
// lock is needed; every wait polls with what is left of the deadline.
class Session {
public:
    Session(const runtime::Clock& clock, runtime::Clock::SteadyTime deadline)
        : clock_(clock), deadline_(deadline), loop_(pa_mainloop_new())
    {
    }
    ~Session()
    {
        // The context exists only after connect() created it, so a session that never connected
        // frees just the loop.
        if (context_) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_mainloop_free(loop_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool connect(const std::string& server)
    {
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "Murmurix permissions");
        if (!context_)
            return false;
        // Never start a server of our own: no server means no device.
        if (pa_context_connect(context_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        // Fails if the context reaches a bad state or the deadline passes before it is ready.
        return runUntil([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; });
    }

    struct ServerNames {
        std::string defaultSource;
        std::string defaultSink;
    };
    std::optional<ServerNames> serverNames()
    {
        struct Answer {
            bool done = false;
            ServerNames names;
        } answer;
        auto callback = [](pa_context*, const pa_server_info* info, void* data) {
            auto* out = static_cast<Answer*>(data);
            // A null info still ends the wait, leaving both names empty; probe() then skips the
            // missing device instead of failing.
            if (info) {
                out->names.defaultSource = info->default_source_name ? info->default_source_name : "";
                out->names.defaultSink = info->default_sink_name ? info->default_sink_name : "";
            }
            out->done = true;
        };
        if (!finish(pa_context_get_server_info(context_, callback, &answer), answer.done))
            return std::nullopt;
        return answer.names;
    }

    struct DeviceInfo {
        bool found = false;
        bool isMonitor = false;
        std::string monitorSource; ///< sinks only
    };
    std::optional<DeviceInfo> source(const std::string& name)
    {
        struct Answer {
            bool done = false;
            DeviceInfo info;
        } answer;
        auto callback = [](pa_context*, const pa_source_info* info, int eol, void* data) {
            auto* out = static_cast<Answer*>(data);
            if (info) {
                out->info.found = true;
                // A source counts as a monitor when the server ties it to a sink.
                out->info.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
            }
            // The list callback can run once per match and then with eol set, so only the end of
            // the list marks the answer complete.
            if (eol != 0)
                out->done = true;
        };
        if (!finish(pa_context_get_source_info_by_name(context_, name.c_str(), callback, &answer), answer.done))
            return std::nullopt;
        return answer.info;
    }
    std::optional<DeviceInfo> sink(const std::string& name)
    {
        struct Answer {
            bool done = false;
            DeviceInfo info;
        } answer;
        auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* out = static_cast<Answer*>(data);
            if (info) {
                out->info.found = true;
                // A missing monitor name becomes empty, and probe() then leaves system audio
                // unusable.
                out->info.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
            }
            if (eol != 0)
                out->done = true;
        };
        if (!finish(pa_context_get_sink_info_by_name(context_, name.c_str(), callback, &answer), answer.done))
            return std::nullopt;
        return answer.info;
    }

private:
    // Runs the loop until `done` or the operation ends; false when the connection failed or the
    // deadline passed first. A missing device ends the operation with an error, which the
    // callback sees as the end of the list: the answer then simply says "not found".
    bool finish(pa_operation* operation, const bool& done)
    {
        if (!operation)
            return false;
        // Stops on the callback's done flag or on any end of the operation, so a failed operation
        // does not wait out the whole deadline.
        const bool answered = runUntil([&] { return done || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        if (!answered)
            pa_operation_cancel(operation);
        pa_operation_unref(operation);
        // An operation that ended without the callback marking done counts as failed.
        return answered && done;
    }

    bool runUntil(const std::function<bool()>& condition)
    {
        for (;;) {
            // The condition is checked before polling, so an answer already present returns at
            // once.
            if (condition())
                return true;
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
                return false;
            // The wait is in microseconds because the loop's prepare timeout uses them. Each poll
            // waits at most the time left, so every step of a probe shares the one deadline.
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - clock_.steadyNow());
            if (left.count() <= 0)
                return false;
            // Any loop error ends the wait as a failure, the same as a timeout.
            if (pa_mainloop_prepare(loop_, int(left.count())) < 0 || pa_mainloop_poll(loop_) < 0
                || pa_mainloop_dispatch(loop_) < 0)
                return false;
        }
    }

    const runtime::Clock& clock_;
    // Fixed when the session is made, so the timeout limits the whole probe and not each query
    // separately.
    const runtime::Clock::SteadyTime deadline_;
    pa_mainloop* loop_;
    pa_context* context_ = nullptr;
};

} // namespace

PulseCaptureProbe::PulseCaptureProbe(const runtime::Clock& clock, std::chrono::milliseconds timeout, std::string server)
    : clock_(clock), timeout_(timeout), server_(std::move(server))
{
}

CaptureDevices PulseCaptureProbe::probe() const
{
    // One deadline for the whole probe: connecting and every lookup share timeout_.
    Session session(clock_, clock_.steadyNow() + timeout_);
    if (!session.connect(server_))
        return {};
    const auto names = session.serverNames();
    if (!names)
        return {};

    CaptureDevices devices;
    if (!names->defaultSource.empty()) {
        const auto source = session.source(names->defaultSource);
        if (!source)
            return {};
        // Usable only if the source exists, the server does not mark it as a monitor, and its name
        // does not end in ".monitor". For example, a default source named "out.monitor" is never
        // treated as a microphone.
        devices.microphoneUsable = source->found && !source->isMonitor && !isMonitorName(names->defaultSource);
    }
    if (!names->defaultSink.empty()) {
        const auto sink = session.sink(names->defaultSink);
        if (!sink)
            return {};
        // Only a sink that was found and names a monitor source leads to a further lookup;
        // otherwise systemAudioUsable keeps its default.
        if (sink->found && !sink->monitorSource.empty()) {
            const auto monitor = session.source(sink->monitorSource);
            if (!monitor)
                return {};
            devices.systemAudioUsable = monitor->found;
        }
    }
    // Reached only when every query answered, so a partial result never reports the server as
    // reachable.
    devices.serverReachable = true;
    return devices;
}

} // namespace murmurix::tcc
