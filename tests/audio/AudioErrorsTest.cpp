/*
 * Checks the user-facing texts of the two audio error types. Each AudioTapError case maps to one
 * fixed description and has neither a failure reason nor a recovery suggestion. AudioRecorderError
 * values are built by factory functions, some with a string or numeric payload, and give a
 * description, an optional reason and a suggestion. Every test is table-driven: a list of cases is
 * checked in a loop, and the text streamed after each expectation names the failing case. The
 * audio unit code table, whose texts also appear in recorder descriptions, is tested on its own
 * through audioUnitErrorText.
 */
#include "audio/AudioRecorderError.h"
#include "audio/AudioTapError.h"

#include <gtest/gtest.h>

using namespace murmurix::audio;

TEST(AudioTapErrorTest, EveryCaseHasItsDescriptionAndNothingElse)
{
    // The table lists twelve cases; a new enumerator is only covered once a row for it is added
    // here.
    const std::pair<AudioTapError, const char*> cases[] = {
        {AudioTapError::tapNotActivated, "Audio tap is not activated"},
        {AudioTapError::tapAlreadyActive, "Audio tap is already active"},
        {AudioTapError::streamDescriptionUnavailable, "Stream description is not available"},
        {AudioTapError::deviceNotFound, "Audio device not found"},
        {AudioTapError::formatCreationFailed, "Failed to create audio format"},
        {AudioTapError::bufferCreationFailed, "Failed to create audio buffer"},
        {AudioTapError::conversionFailed, "Audio format conversion failed"},
        {AudioTapError::deviceStartFailed, "Failed to start audio device"},
        {AudioTapError::deviceStopFailed, "Failed to stop audio device"},
        {AudioTapError::processTapCreationFailed, "Failed to create process tap"},
        {AudioTapError::aggregateDeviceCreationFailed, "Failed to create aggregate device"},
        {AudioTapError::ioProcessCreationFailed, "Failed to create IO process"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(errorDescription(error), text);
        // Tap errors carry only a description: both optional texts must be empty, and the streamed
        // description tells which case broke.
        EXPECT_FALSE(failureReason(error).has_value()) << text;
        EXPECT_FALSE(recoverySuggestion(error).has_value()) << text;
    }
}

TEST(AudioRecorderErrorTest, DescriptionsPutThePayloadAfterTheirPrefix)
{
    using E = AudioRecorderError;
    // Each payload is appended verbatim after its prefix and a colon-space. The empty-payload row
    // shows the separator stays, leaving a trailing space. Audio unit errors print the code and,
    // in parentheses, its text from the code table; a code with no entry (-10873, 0) falls back to
    // "Unknown error code". Payload-free cases have one fixed sentence.
    const std::pair<E, const char*> cases[] = {
        {E::tapActivationFailed("System tap: x"), "Failed to activate audio tap: System tap: x"},
        {E::tapActivationFailed(""), "Failed to activate audio tap: "},
        {E::tapInvalidated("gone"), "Audio tap was invalidated: gone"},
        {E::formatCreationFailed("f"), "Failed to create audio format: f"},
        {E::bufferProcessingFailed("b"), "Audio buffer processing failed: b"},
        {E::audioConversionFailed("c"), "Audio format conversion failed: c"},
        {E::fileCreationFailed("d"), "Failed to create recording file: d"},
        {E::fileWriteFailed("w"), "Failed to write audio data: w"},
        {E::audioUnitError(-10868), "Audio unit error: -10868 (Format not supported)"},
        {E::audioUnitError(-10873), "Audio unit error: -10873 (Unknown error code)"},
        {E::audioUnitError(0), "Audio unit error: 0 (Unknown error code)"},
        {E::unknownError("u"), "Unknown error occurred: u"},
        {E::recordingAlreadyActive(), "Recording is already in progress"},
        {E::recordingNotActive(), "No active recording to stop"},
        {E::tapPermissionDenied(), "Permission denied for audio capture"},
        {E::fileAccessDenied(), "Access denied to recording location"},
        {E::insufficientStorage(), "Insufficient storage space for recording"},
        {E::systemResourceUnavailable(), "Required system audio resources are unavailable"},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.errorDescription(), text);
}

TEST(AudioRecorderErrorTest, ReasonsAndSuggestions)
{
    using E = AudioRecorderError;
    // Shared suggestion for the errors that have no specific remedy.
    const char* general = "Try restarting the application";
    struct Case {
        E error;
        std::optional<std::string> reason;
        std::string suggestion;
    };
    // Payload errors and recordingNotActive give no reason and the general suggestion.
    // audioUnitError also gives no reason, but has its own suggestion. The remaining payload-free
    // cases give both a reason and a specific suggestion.
    const Case cases[] = {
        {E::tapActivationFailed("x"), std::nullopt, general},
        {E::fileWriteFailed("x"), std::nullopt, general},
        {E::unknownError("x"), std::nullopt, general},
        {E::recordingNotActive(), std::nullopt, general},
        {E::audioUnitError(-10847), std::nullopt, "Restart the application or check system audio settings"},
        {E::recordingAlreadyActive(), "Another recording session is currently active",
            "Stop the current recording before starting a new one"},
        {E::tapPermissionDenied(), "The app doesn't have permission to access system audio or microphone",
            "Grant microphone and system audio permissions in System Preferences"},
        {E::fileAccessDenied(), "The app doesn't have permission to write to the selected location",
            "Choose a different location or grant file access permissions"},
        {E::insufficientStorage(), "Not enough free disk space to continue recording", "Free up disk space and try again"},
        {E::systemResourceUnavailable(), "System audio resources are being used by another application",
            "Close other audio applications and try again"},
    };
    for (const auto& c : cases) {
        // The reason is compared as an optional, so a reason where none is expected also fails;
        // the suggestion is compared against a plain string, so every case here must yield one.
        EXPECT_EQ(c.error.failureReason(), c.reason) << c.error.errorDescription();
        EXPECT_EQ(c.error.recoverySuggestion(), c.suggestion) << c.error.errorDescription();
    }
}

TEST(AudioRecorderErrorTest, AudioUnitCodeTextsCoverTheirRangeOnly)
{
    // Known texts span -10879 to -10847, with gaps (-10873, -10872, -10864, -10862, -10852) that
    // stay unknown. -10880 and -10846, just outside the span, and both int32 extremes check that
    // only listed codes get a text.
    const std::pair<std::int32_t, const char*> cases[] = {
        {-10880, "Unknown error code"}, {-10879, "Invalid property"}, {-10878, "Invalid parameter"},
        {-10877, "Invalid element"}, {-10876, "No connection"}, {-10875, "Failed initialization"},
        {-10874, "Too many frames to process"}, {-10873, "Unknown error code"}, {-10872, "Unknown error code"},
        {-10871, "Invalid file"}, {-10870, "Unknown file type"}, {-10869, "File not specified"},
        {-10868, "Format not supported"}, {-10867, "Uninitialized"}, {-10866, "Invalid scope"},
        {-10865, "Property not writable"}, {-10864, "Unknown error code"}, {-10863, "Cannot do in current context"},
        {-10862, "Unknown error code"}, {-10852, "Unknown error code"}, {-10851, "Invalid property value"},
        {-10850, "Property not in use"}, {-10849, "Already initialized"}, {-10848, "Invalid offline render"},
        {-10847, "Unauthorized"}, {-10846, "Unknown error code"}, {INT32_MIN, "Unknown error code"},
        {INT32_MAX, "Unknown error code"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(audioUnitErrorText(code), text) << code;
}
