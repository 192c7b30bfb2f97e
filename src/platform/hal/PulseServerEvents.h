#pragma once

#include "platform/hal/PulseConnection.h"

#include <cstdint>
#include <string>

namespace murmurix::hal {

/// The sound server's device events, in the terms the hardware layer acts on: a source or sink
/// that went away, and the default sink to follow.
///
/// The default sink is looked up whenever the server's defaults change, and when the handler asks
/// for it (an output it records went). The handler hears of it when it differs from the one last
/// seen, or when the handler still has a recording to move (mustFollow()); and it hears that there
/// is none when no output is left. Nothing is followed before a default sink was seen
/// (sawDefaultSink()).
///
/// Threads: every method with the connection's main-loop lock held; the handler is called on the
/// loop's thread, with that lock held.
class PulseServerEvents {
public:
    class Handler {
    public:
        virtual void sourceRemoved(std::uint32_t index) = 0;
        virtual void sinkRemoved(std::uint32_t index) = 0;
        /// Whether a recording must move to the default sink although it did not change.
        virtual bool mustFollow() = 0;
        virtual void defaultSinkChanged(pa_context* context, const pa_sink_info& sink) = 0;
        /// No output is left to follow.
        virtual void noDefaultSink() = 0;

    protected:
        ~Handler() = default;
    };

    PulseServerEvents(PulseConnection& connection, Handler& handler);
    PulseServerEvents(const PulseServerEvents&) = delete;
    PulseServerEvents& operator=(const PulseServerEvents&) = delete;

    /// Not on the loop's thread: subscribes on a context made since the last call, and waits for
    /// the server to confirm.
    void subscribe();
    void sawDefaultSink(const std::string& name) { followedSink_ = name; }
    /// Looks the default sink up; the answer comes to the handler.
    void askForDefaultSink();

private:
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
    static void onServerInfo(pa_context* context, const pa_server_info* info, void* self);
    static void onDefaultSink(pa_context* context, const pa_sink_info* info, int eol, void* self);

    PulseConnection& connection_;
    Handler& handler_;
    unsigned subscribedGeneration_ = 0;
    std::string followedSink_; ///< the default sink as last seen
};

} // namespace murmurix::hal
