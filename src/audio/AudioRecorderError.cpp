/*
 * Turns the recorder's error kinds into the texts shown to the user: a description for every kind,
 * built from its payload text or, for audio unit errors, from the status code and its name in a
 * lookup table; a failure reason for five kinds only; and a recovery suggestion for every kind,
 * with a generic fallback. The table lookup finds a code's slot by its offset from the lowest code
 * and treats a code outside the table and a blank slot alike.
 */
#include "audio/AudioRecorderError.h"

#include <array>

namespace murmurix::audio {

std::string_view audioUnitErrorText(std::int32_t code)
{
    // The lowest code in the table; each later slot is one code higher, so slot i holds code first
    // + i.
    constexpr std::int32_t first = -10879;
    constexpr std::array<std::string_view, 33> texts = {
        "Invalid property", // -10879
        "Invalid parameter",
        "Invalid element",
        "No connection",
        "Failed initialization",
        "Too many frames to process", // -10874
        {},
        {},
        "Invalid file", // -10871
        "Unknown file type",
        "File not specified",
        "Format not supported",
        "Uninitialized",
        "Invalid scope",
        "Property not writable", // -10865
        {},
        "Cannot do in current context", // -10863
        {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, // -10862 to -10852
        "Invalid property value", // -10851
        "Property not in use",
        "Already initialized",
        "Invalid offline render",
        "Unauthorized", // -10847
    };
    // The subtraction is done in 64 bits because a large positive code minus a negative first
    // would overflow a 32-bit int. Example: -10847 - (-10879) = 32, the last slot; -10846 gives
    // 33, past the end.
    const std::int64_t index = std::int64_t(code) - first;
    // Blank slots are codes inside the range that have no name. Example: -10873 gives index 6, an
    // empty entry, so the result is "Unknown error code".
    if (index < 0 || index >= std::int64_t(texts.size()) || texts[std::size_t(index)].empty())
        return "Unknown error code";
    return texts[std::size_t(index)];
}

std::string AudioRecorderError::errorDescription() const
{
    // The nine payload kinds put their text after a fixed prefix; the other six ignore the
    // payload.
    switch (kind_) {
    case Kind::tapActivationFailed: return "Failed to activate audio tap: " + text_;
    case Kind::tapInvalidated: return "Audio tap was invalidated: " + text_;
    case Kind::formatCreationFailed: return "Failed to create audio format: " + text_;
    case Kind::bufferProcessingFailed: return "Audio buffer processing failed: " + text_;
    case Kind::audioConversionFailed: return "Audio format conversion failed: " + text_;
    case Kind::fileCreationFailed: return "Failed to create recording file: " + text_;
    case Kind::fileWriteFailed: return "Failed to write audio data: " + text_;
    case Kind::audioUnitError:
        // Example: code -10879 gives "Audio unit error: -10879 (Invalid property)". A code without
        // a name still prints its number, followed by "(Unknown error code)".
        return "Audio unit error: " + std::to_string(code_) + " (" + std::string(audioUnitErrorText(code_)) + ")";
    case Kind::unknownError: return "Unknown error occurred: " + text_;
    case Kind::recordingAlreadyActive: return "Recording is already in progress";
    case Kind::recordingNotActive: return "No active recording to stop";
    case Kind::tapPermissionDenied: return "Permission denied for audio capture";
    case Kind::fileAccessDenied: return "Access denied to recording location";
    case Kind::insufficientStorage: return "Insufficient storage space for recording";
    case Kind::systemResourceUnavailable: return "Required system audio resources are unavailable";
    }
    // Reached only when kind_ holds a value that matches no enumerator; the result is then an
    // empty string.
    return {};
}

std::optional<std::string> AudioRecorderError::failureReason() const
{
    switch (kind_) {
    case Kind::recordingAlreadyActive: return "Another recording session is currently active";
    case Kind::tapPermissionDenied: return "The app doesn't have permission to access system audio or microphone";
    case Kind::fileAccessDenied: return "The app doesn't have permission to write to the selected location";
    case Kind::insufficientStorage: return "Not enough free disk space to continue recording";
    case Kind::systemResourceUnavailable: return "System audio resources are being used by another application";
    // The other ten kinds give no reason, so callers must handle an empty optional.
    default: return std::nullopt;
    }
}

std::optional<std::string> AudioRecorderError::recoverySuggestion() const
{
    switch (kind_) {
    case Kind::audioUnitError: return "Restart the application or check system audio settings";
    case Kind::recordingAlreadyActive: return "Stop the current recording before starting a new one";
    case Kind::tapPermissionDenied: return "Grant microphone and system audio permissions in System Preferences";
    case Kind::fileAccessDenied: return "Choose a different location or grant file access permissions";
    case Kind::insufficientStorage: return "Free up disk space and try again";
    case Kind::systemResourceUnavailable: return "Close other audio applications and try again";
    // Every kind not listed above gets this generic text, so the result is never empty.
    default: return "Try restarting the application";
    }
}

} // namespace murmurix::audio
