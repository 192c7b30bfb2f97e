#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murmurix::audio {

/// Failures of the capture manager and the recorder, with the texts shown to the user.
/// The first nine kinds carry a payload (a text, or for audioUnitError a status code).
class AudioRecorderError {
public:
    enum class Kind {
        tapActivationFailed,
        tapInvalidated,
        formatCreationFailed,
        bufferProcessingFailed,
        audioConversionFailed,
        fileCreationFailed,
        fileWriteFailed,
        audioUnitError,
        unknownError,
        recordingAlreadyActive,
        recordingNotActive,
        tapPermissionDenied,
        fileAccessDenied,
        insufficientStorage,
        systemResourceUnavailable,
    };

    static AudioRecorderError tapActivationFailed(std::string text) { return {Kind::tapActivationFailed, std::move(text)}; }
    static AudioRecorderError tapInvalidated(std::string text) { return {Kind::tapInvalidated, std::move(text)}; }
    static AudioRecorderError formatCreationFailed(std::string text) { return {Kind::formatCreationFailed, std::move(text)}; }
    static AudioRecorderError bufferProcessingFailed(std::string text) { return {Kind::bufferProcessingFailed, std::move(text)}; }
    static AudioRecorderError audioConversionFailed(std::string text) { return {Kind::audioConversionFailed, std::move(text)}; }
    static AudioRecorderError fileCreationFailed(std::string text) { return {Kind::fileCreationFailed, std::move(text)}; }
    static AudioRecorderError fileWriteFailed(std::string text) { return {Kind::fileWriteFailed, std::move(text)}; }
    static AudioRecorderError audioUnitError(std::int32_t code) { return {Kind::audioUnitError, {}, code}; }
    static AudioRecorderError unknownError(std::string text) { return {Kind::unknownError, std::move(text)}; }
    static AudioRecorderError recordingAlreadyActive() { return {Kind::recordingAlreadyActive}; }
    static AudioRecorderError recordingNotActive() { return {Kind::recordingNotActive}; }
    static AudioRecorderError tapPermissionDenied() { return {Kind::tapPermissionDenied}; }
    static AudioRecorderError fileAccessDenied() { return {Kind::fileAccessDenied}; }
    static AudioRecorderError insufficientStorage() { return {Kind::insufficientStorage}; }
    static AudioRecorderError systemResourceUnavailable() { return {Kind::systemResourceUnavailable}; }

    Kind kind() const { return kind_; }
    /// The payload text of the text kinds; empty for the others.
    const std::string& text() const { return text_; }
    /// The status code of audioUnitError; 0 for the others.
    std::int32_t code() const { return code_; }

    std::string errorDescription() const;
    std::optional<std::string> failureReason() const;
    std::optional<std::string> recoverySuggestion() const;

    friend bool operator==(const AudioRecorderError&, const AudioRecorderError&) = default;

private:
    AudioRecorderError(Kind kind, std::string text = {}, std::int32_t code = 0)
        : kind_(kind), text_(std::move(text)), code_(code)
    {
    }

    Kind kind_;
    std::string text_;
    std::int32_t code_;
};

/// The name of an audio unit status code from -10879 to -10847; "Unknown error code" otherwise.
std::string_view audioUnitErrorText(std::int32_t code);

} // namespace murmurix::audio
