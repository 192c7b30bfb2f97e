#pragma once

#include "platform/hal/PulseConnection.h"

#include <cstdint>
#include <optional>
#include <string>

namespace murmurix::hal {

/// A source or sink as the server describes it.
struct PulseDeviceInfo {
    std::string name;
    std::uint32_t index = PA_INVALID_INDEX;
    pa_sample_spec sampleSpec {};
    bool isMonitor = false;    ///< sources: it records what a sink plays
    std::string monitorSource; ///< sinks: the source that records what they play

    static PulseDeviceInfo of(const pa_source_info& source);
    static PulseDeviceInfo of(const pa_sink_info& sink);
};

/// Reads the server's default devices, waiting for each answer (each wait with its deadline).
/// Every method with the connection's main-loop lock held, not on the loop's thread.
class PulseDeviceQuery {
public:
    explicit PulseDeviceQuery(PulseConnection& connection) : connection_(connection) {}

    /// The names of the default source and sink (empty: none); false when the server did not answer.
    bool readDefaults(std::string& source, std::string& sink);
    /// The named device, empty when there is none by that name; false when the server did not answer.
    bool readSource(const std::string& name, std::optional<PulseDeviceInfo>& device);
    bool readSink(const std::string& name, std::optional<PulseDeviceInfo>& device);

private:
    PulseConnection& connection_;
};

} // namespace murmurix::hal
