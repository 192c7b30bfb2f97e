#pragma once

#include <optional>
#include <string>

namespace murmurix::audio {

/// Failures of the taps, the hardware helpers and the sample processing. Each case has a fixed
/// description and neither a failure reason nor a recovery suggestion.
enum class AudioTapError {
    tapNotActivated,
    tapAlreadyActive,
    streamDescriptionUnavailable,
    deviceNotFound,
    formatCreationFailed,
    bufferCreationFailed,
    conversionFailed,
    deviceStartFailed,
    deviceStopFailed,
    processTapCreationFailed,
    aggregateDeviceCreationFailed,
    ioProcessCreationFailed,
};

std::string errorDescription(AudioTapError error);
std::optional<std::string> failureReason(AudioTapError error);
std::optional<std::string> recoverySuggestion(AudioTapError error);

} // namespace murmurix::audio
