/*
 * Gives each tap error a fixed English description. The failure reason and the recovery suggestion
 * are always empty for every case, so a caller that shows them has nothing to display beyond the
 * description.
 */
#include "audio/AudioTapError.h"

namespace murmurix::audio {

std::string errorDescription(AudioTapError error)
{
    switch (error) {
    case AudioTapError::tapNotActivated: return "Audio tap is not activated";
    case AudioTapError::tapAlreadyActive: return "Audio tap is already active";
    case AudioTapError::streamDescriptionUnavailable: return "Stream description is not available";
    case AudioTapError::deviceNotFound: return "Audio device not found";
    case AudioTapError::formatCreationFailed: return "Failed to create audio format";
    case AudioTapError::bufferCreationFailed: return "Failed to create audio buffer";
    case AudioTapError::conversionFailed: return "Audio format conversion failed";
    case AudioTapError::deviceStartFailed: return "Failed to start audio device";
    case AudioTapError::deviceStopFailed: return "Failed to stop audio device";
    case AudioTapError::processTapCreationFailed: return "Failed to create process tap";
    case AudioTapError::aggregateDeviceCreationFailed: return "Failed to create aggregate device";
    case AudioTapError::ioProcessCreationFailed: return "Failed to create IO process";
    }
    // Reached only for a value outside the enumerators; the result is an empty string.
    return {};
}

std::optional<std::string> failureReason(AudioTapError) { return std::nullopt; }

std::optional<std::string> recoverySuggestion(AudioTapError) { return std::nullopt; }

} // namespace murmurix::audio
