/*
 * Builds and describes analytics events. Each factory pairs a Case with a fixed, ordered list of
 * labelled payload fields, whose values hold nothing, text, a 64-bit integer, a double, a flag or
 * an AnalyticsError. Case names come from a table indexed by the enumerator's integer value, and a
 * static_assert ties the table's size to the last case. value() finds a field by label and throws
 * when it is absent. description() renders the case name and every field in payload order, and
 * AnalyticsEngineDebug prints that text.
 */
#include "foundation/analytics/AnalyticsEvent.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace murmurix::foundation {

namespace {

// The order must match the Case enumeration exactly, because caseName() indexes by the
// enumerator's integer value, which assumes enumerators run 0, 1, 2 and so on with no gaps. Adding
// a case to the enum without putting its name at the same position shifts every later name. The
// size check below catches only a count mismatch, not a reordering.
constexpr std::array<std::string_view, 69> kCaseNames = {"userIdObtained",
                                                         "amplitudeAttributed",
                                                         "firebaseAttributed",
                                                         "appsflyerAttributed",
                                                         "abGroupSelected",
                                                         "abClientGroupSelected",
                                                         "retentionDayChanged",
                                                         "authCredentialChanged",
                                                         "authTokenRefreshRetry",
                                                         "authTokenRefreshFailed",
                                                         "authTokenRefreshFailedForDeauth",
                                                         "authAnonymousAutologinFailed",
                                                         "authAnonymousAutologinFailedForDeauth",
                                                         "authProvidingConflictOccured",
                                                         "accountKindChanged",
                                                         "latestRecordingRestoreSkipped",
                                                         "latestRecordingRestoreSucceeded",
                                                         "recordingError",
                                                         "audioRecorderInterrupted",
                                                         "screenRecordingStarted",
                                                         "screenRecordingCompleted",
                                                         "screenRecordingDiscarded",
                                                         "screenRecordingUploadQueueShown",
                                                         "screenRecordingUploadStarted",
                                                         "screenRecordingUploadProgress",
                                                         "screenRecordingUploadCompleted",
                                                         "screenRecordingUploadFailed",
                                                         "screenRecordingUploadRetryClicked",
                                                         "screenRecordingUploadRemoveClicked",
                                                         "screenRecordingUploadItemRemoved",
                                                         "settingsWindowAutoStartToggled",
                                                         "settingsWindowBetaToggleChanged",
                                                         "settingsWindowFeedbackSent",
                                                         "settingsWindowFeedbackSendFailed",
                                                         "systemSettingsOpened",
                                                         "permissionStatusChanged",
                                                         "atTrackingAuthorized",
                                                         "appFinishLaunching",
                                                         "latestRecordingRestoreStarted",
                                                         "audioRecorderResumedAfterInterrupt",
                                                         "debugContentTextWasResetDuringEdit",
                                                         "screenRecordingOpened",
                                                         "screenRecordingButtonDiscard",
                                                         "screenRecordingButtonStop",
                                                         "screenRecordingButtonPause",
                                                         "screenRecordingButtonResume",
                                                         "screenRecordingDiscardOrCancelDialogOpen",
                                                         "screenRecordingDiscardOrCancelDialogButtonDiscard",
                                                         "screenRecordingDiscardOrCancelDialogButtonCancel",
                                                         "screenRecordingProfileMenuOpened",
                                                         "screenRecordingProfileMenuClosed",
                                                         "screenRecordingProfileMenuSettingsClicked",
                                                         "screenRecordingProfileMenuLogoutClicked",
                                                         "screenRecordingUploadQueueHidden",
                                                         "mainWindowOpened",
                                                         "mainWindowClosed",
                                                         "settingsWindowOpened",
                                                         "onboardingWindowOpened",
                                                         "settingsWindowClosed",
                                                         "settingsWindowHowToUseClicked",
                                                         "permissionViewOpened",
                                                         "microphonePermissionRequested",
                                                         "microphonePermissionGranted",
                                                         "microphonePermissionDenied",
                                                         "systemAudioPermissionRequested",
                                                         "systemAudioPermissionGranted",
                                                         "systemAudioPermissionDenied",
                                                         "onboardingCompleted",
                                                         "onboardingContinueButtonClicked"};

// This holds only while onboardingContinueButtonClicked stays the last enumerator: its value 68
// plus 1 must equal the 69 names.
static_assert(static_cast<std::size_t>(AnalyticsEvent::Case::onboardingContinueButtonClicked) + 1 == kCaseNames.size(),
              "every case has its name");

// An absent optional becomes monostate, which describe() prints as none. The field is still
// present, so value() still finds its label. A present value is moved into the matching variant
// alternative.
template <typename T> AnalyticsEvent::Value optionalValue(std::optional<T> value)
{
    if (!value)
        return std::monostate{};
    return std::move(*value);
}

std::string describe(const AnalyticsEvent::Value& value)
{
    struct Describer {
        std::string operator()(std::monostate) const { return "none"; }
        // The text is wrapped in double quotes as is, with no escaping of its contents.
        std::string operator()(const std::string& text) const { return "\"" + text + "\""; }
        std::string operator()(std::int64_t number) const { return std::to_string(number); }
        // std::to_chars without a format writes the shortest text that round-trips, so 1.5 prints
        // as 1.5 and 2.0 as 2. The shortest form of any double fits well inside 32 bytes, so
        // result.ptr marks the end of the written text.
        std::string operator()(double number) const
        {
            char buffer[32];
            auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
            return std::string(buffer, result.ptr);
        }
        std::string operator()(bool flag) const { return flag ? "true" : "false"; }
        // Errors use their full form, for example Error Domain=D Code=3 "text".
        std::string operator()(const AnalyticsError& error) const { return error.fullDescription(); }
    };
    return std::visit(Describer{}, value);
}

} // namespace

AnalyticsEvent::AnalyticsEvent(Case eventCase, std::vector<Field> payload)
    : case_(eventCase)
    , payload_(std::move(payload))
{
}

// at() throws std::out_of_range for a Case value outside the table instead of reading past it.
std::string_view AnalyticsEvent::caseName() const { return kCaseNames.at(static_cast<std::size_t>(case_)); }

// Returns the first field whose label matches, searching linearly. The reference points into this
// event's payload and is valid only while the event lives.
const AnalyticsEvent::Value& AnalyticsEvent::value(std::string_view label) const
{
    for (const Field& field : payload_)
        if (field.label == label)
            return field.value;
    // For example, asking a userIdObtained event for "day" throws with the text "analytics event
    // userIdObtained has no value day".
    throw std::out_of_range("analytics event " + std::string(caseName()) + " has no value " + std::string(label));
}

std::string AnalyticsEvent::description() const
{
    std::string text(caseName());
    // Events without payload print just the name, for example appFinishLaunching, with no empty
    // parentheses.
    if (payload_.empty())
        return text;
    text += '(';
    // The separator goes before every field except the first, so two fields give "a: 1, b: 2".
    for (std::size_t i = 0; i < payload_.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += std::string(payload_[i].label) + ": " + describe(payload_[i].value);
    }
    return text + ')';
}

AnalyticsEvent AnalyticsEvent::userIdObtained(std::string userId)
{
    // AnalyticsEngineFirebase::track reads this value back with std::get<std::string>, so the
    // label and the string type must stay as they are.
    return AnalyticsEvent(Case::userIdObtained, {{"userId", std::move(userId)}});
}

AnalyticsEvent AnalyticsEvent::amplitudeAttributed(std::string deviceId)
{
    return AnalyticsEvent(Case::amplitudeAttributed, {{"deviceId", std::move(deviceId)}});
}

AnalyticsEvent AnalyticsEvent::firebaseAttributed(std::string appInstanceId)
{
    // AnalyticsEngineFirebase creates this event after its delayed read of the client's
    // app-instance id.
    return AnalyticsEvent(Case::firebaseAttributed, {{"appInstanceId", std::move(appInstanceId)}});
}

AnalyticsEvent AnalyticsEvent::appsflyerAttributed(std::string userId)
{
    return AnalyticsEvent(Case::appsflyerAttributed, {{"userId", std::move(userId)}});
}

AnalyticsEvent AnalyticsEvent::abGroupSelected(std::string abGroupId, std::string abGroup2Id)
{
    // The two labels come in fixed order, abGroupId then abGroup2Id, and description() prints them
    // in that order.
    return AnalyticsEvent(Case::abGroupSelected,
                          {{"abGroupId", std::move(abGroupId)}, {"abGroup2Id", std::move(abGroup2Id)}});
}

AnalyticsEvent AnalyticsEvent::abClientGroupSelected(std::string abGroupId)
{
    return AnalyticsEvent(Case::abClientGroupSelected, {{"abGroupId", std::move(abGroupId)}});
}

AnalyticsEvent AnalyticsEvent::retentionDayChanged(std::int64_t day)
{
    // Stored as a 64-bit integer and printed without quotes, for example day: 7.
    return AnalyticsEvent(Case::retentionDayChanged, {{"day", day}});
}

AnalyticsEvent AnalyticsEvent::authCredentialChanged(std::optional<std::string> kind)
{
    // A missing kind still produces the kind field, holding none.
    return AnalyticsEvent(Case::authCredentialChanged, {{"kind", optionalValue(std::move(kind))}});
}

AnalyticsEvent AnalyticsEvent::authTokenRefreshRetry(std::optional<std::string> kind,
                                                     std::optional<AnalyticsError> error)
{
    // Both fields are always present and either may be none, for example
    // authTokenRefreshRetry(kind: none, error: none).
    return AnalyticsEvent(Case::authTokenRefreshRetry,
                          {{"kind", optionalValue(std::move(kind))}, {"error", optionalValue(std::move(error))}});
}

AnalyticsEvent AnalyticsEvent::authTokenRefreshFailed(std::optional<std::string> kind,
                                                      std::optional<AnalyticsError> error)
{
    // This has the same payload shape as authTokenRefreshRetry; only the case differs.
    return AnalyticsEvent(Case::authTokenRefreshFailed,
                          {{"kind", optionalValue(std::move(kind))}, {"error", optionalValue(std::move(error))}});
}

AnalyticsEvent AnalyticsEvent::authTokenRefreshFailedForDeauth(std::optional<std::string> kind,
                                                               std::optional<AnalyticsError> error)
{
    // This also has the same kind-and-error shape; a none error still occupies the error label.
    return AnalyticsEvent(Case::authTokenRefreshFailedForDeauth,
                          {{"kind", optionalValue(std::move(kind))}, {"error", optionalValue(std::move(error))}});
}

AnalyticsEvent AnalyticsEvent::authAnonymousAutologinFailed(std::optional<AnalyticsError> error)
{
    // The error field is always there, holding none when no error is given.
    return AnalyticsEvent(Case::authAnonymousAutologinFailed, {{"error", optionalValue(std::move(error))}});
}

AnalyticsEvent AnalyticsEvent::authAnonymousAutologinFailedForDeauth(std::optional<AnalyticsError> error)
{
    return AnalyticsEvent(Case::authAnonymousAutologinFailedForDeauth, {{"error", optionalValue(std::move(error))}});
}

AnalyticsEvent AnalyticsEvent::authProvidingConflictOccured(std::string providingAccountId,
                                                            std::string receivedAccountId)
{
    // Both account ids are stored as given; nothing here compares them.
    return AnalyticsEvent(
        Case::authProvidingConflictOccured,
        {{"providingAccountId", std::move(providingAccountId)}, {"receivedAccountId", std::move(receivedAccountId)}});
}

AnalyticsEvent AnalyticsEvent::accountKindChanged(std::string kind, std::string accountId)
{
    // Both strings are required; kind comes before accountId in the payload.
    return AnalyticsEvent(Case::accountKindChanged, {{"kind", std::move(kind)}, {"accountId", std::move(accountId)}});
}

AnalyticsEvent AnalyticsEvent::latestRecordingRestoreSkipped(double duration)
{
    // The duration is a double printed in shortest round-trip form, for example duration: 0.25.
    return AnalyticsEvent(Case::latestRecordingRestoreSkipped, {{"duration", duration}});
}

AnalyticsEvent AnalyticsEvent::latestRecordingRestoreSucceeded(double duration)
{
    return AnalyticsEvent(Case::latestRecordingRestoreSucceeded, {{"duration", duration}});
}

AnalyticsEvent AnalyticsEvent::recordingError(AnalyticsError error, std::optional<std::string> info)
{
    // Unlike the auth events, the error here is required, so the error field is never none; only
    // info may be.
    return AnalyticsEvent(Case::recordingError,
                          {{"error", std::move(error)}, {"info", optionalValue(std::move(info))}});
}

AnalyticsEvent AnalyticsEvent::audioRecorderInterrupted(bool couldBeResumed)
{
    // The flag prints as true or false in the description.
    return AnalyticsEvent(Case::audioRecorderInterrupted, {{"couldBeResumed", couldBeResumed}});
}

AnalyticsEvent AnalyticsEvent::screenRecordingStarted(double timeToStart)
{
    return AnalyticsEvent(Case::screenRecordingStarted, {{"timeToStart", timeToStart}});
}

AnalyticsEvent AnalyticsEvent::screenRecordingCompleted(double duration, std::int64_t fileSizeKb, bool wasInterrupted)
{
    // The fields come in the order duration, fileSizeKb, wasInterrupted, giving for example
    // screenRecordingCompleted(duration: 12.5, fileSizeKb: 2048, wasInterrupted: false).
    return AnalyticsEvent(Case::screenRecordingCompleted,
                          {{"duration", duration}, {"fileSizeKb", fileSizeKb}, {"wasInterrupted", wasInterrupted}});
}

AnalyticsEvent AnalyticsEvent::screenRecordingDiscarded(double duration)
{
    return AnalyticsEvent(Case::screenRecordingDiscarded, {{"duration", duration}});
}

AnalyticsEvent AnalyticsEvent::screenRecordingUploadQueueShown(std::int64_t queueCount)
{
    // queueCount is stored as a 64-bit integer and printed without quotes.
    return AnalyticsEvent(Case::screenRecordingUploadQueueShown, {{"queueCount", queueCount}});
}

AnalyticsEvent AnalyticsEvent::screenRecordingUploadStarted(std::string fileId)
{
    return AnalyticsEvent(Case::screenRecordingUploadStarted, {{"fileId", std::move(fileId)}});
}

AnalyticsEvent AnalyticsEvent::screenRecordingUploadProgress(std::string fileId, double progress)
{
    // progress is passed through unchanged; no range is enforced here.
    return AnalyticsEvent(Case::screenRecordingUploadProgress, {{"fileId", std::move(fileId)}, {"progress", progress}});
}

AnalyticsEvent AnalyticsEvent::screenRecordingUploadCompleted(std::string fileId, double duration)
{
    return AnalyticsEvent(Case::screenRecordingUploadCompleted,
                          {{"fileId", std::move(fileId)}, {"duration", duration}});
}

AnalyticsEvent AnalyticsEvent::screenRecordingUploadFailed(std::string fileId, AnalyticsError error,
                                                           std::int64_t retryCount)
{
    // The error is required and sits between fileId and retryCount in the payload.
    return AnalyticsEvent(Case::screenRecordingUploadFailed,
                          {{"fileId", std::move(fileId)}, {"error", std::move(error)}, {"retryCount", retryCount}});
}

AnalyticsEvent AnalyticsEvent::screenRecordingUploadRetryClicked(std::string fileId)
{
    // The retry, remove-clicked and item-removed events carry only the fileId, printed in quotes.
    return AnalyticsEvent(Case::screenRecordingUploadRetryClicked, {{"fileId", std::move(fileId)}});
}

AnalyticsEvent AnalyticsEvent::screenRecordingUploadRemoveClicked(std::string fileId)
{
    return AnalyticsEvent(Case::screenRecordingUploadRemoveClicked, {{"fileId", std::move(fileId)}});
}

AnalyticsEvent AnalyticsEvent::screenRecordingUploadItemRemoved(std::string fileId)
{
    return AnalyticsEvent(Case::screenRecordingUploadItemRemoved, {{"fileId", std::move(fileId)}});
}

AnalyticsEvent AnalyticsEvent::settingsWindowAutoStartToggled(bool isEnabled)
{
    // This has the same single isEnabled flag as settingsWindowBetaToggleChanged below.
    return AnalyticsEvent(Case::settingsWindowAutoStartToggled, {{"isEnabled", isEnabled}});
}

AnalyticsEvent AnalyticsEvent::settingsWindowBetaToggleChanged(bool isEnabled)
{
    return AnalyticsEvent(Case::settingsWindowBetaToggleChanged, {{"isEnabled", isEnabled}});
}

AnalyticsEvent AnalyticsEvent::settingsWindowFeedbackSent(bool success, std::int64_t textLength, bool hasEmail)
{
    // Only the feedback's length and whether an email was given are kept, not the text itself.
    return AnalyticsEvent(Case::settingsWindowFeedbackSent,
                          {{"success", success}, {"textLength", textLength}, {"hasEmail", hasEmail}});
}

AnalyticsEvent AnalyticsEvent::settingsWindowFeedbackSendFailed(AnalyticsError error, std::int64_t textLength)
{
    // This failure event has a required error and the same textLength count.
    return AnalyticsEvent(Case::settingsWindowFeedbackSendFailed,
                          {{"error", std::move(error)}, {"textLength", textLength}});
}

AnalyticsEvent AnalyticsEvent::systemSettingsOpened(std::string from)
{
    // from is free text passed through as given.
    return AnalyticsEvent(Case::systemSettingsOpened, {{"from", std::move(from)}});
}

AnalyticsEvent AnalyticsEvent::permissionStatusChanged(std::string micStatus, std::string systemStatus)
{
    // Both statuses are strings passed through unchanged, in the order micStatus then
    // systemStatus.
    return AnalyticsEvent(Case::permissionStatusChanged,
                          {{"micStatus", std::move(micStatus)}, {"systemStatus", std::move(systemStatus)}});
}

// The events from here on carry no payload, so their description is just the case name and value()
// throws for any label.
AnalyticsEvent AnalyticsEvent::atTrackingAuthorized() { return AnalyticsEvent(Case::atTrackingAuthorized, {}); }

AnalyticsEvent AnalyticsEvent::appFinishLaunching() { return AnalyticsEvent(Case::appFinishLaunching, {}); }

AnalyticsEvent AnalyticsEvent::latestRecordingRestoreStarted()
{
    return AnalyticsEvent(Case::latestRecordingRestoreStarted, {});
}

AnalyticsEvent AnalyticsEvent::audioRecorderResumedAfterInterrupt()
{
    return AnalyticsEvent(Case::audioRecorderResumedAfterInterrupt, {});
}

AnalyticsEvent AnalyticsEvent::debugContentTextWasResetDuringEdit()
{
    // AnalyticsEngineFirebase records this case as a fixed error rather than logging it by name.
    return AnalyticsEvent(Case::debugContentTextWasResetDuringEdit, {});
}

AnalyticsEvent AnalyticsEvent::screenRecordingOpened() { return AnalyticsEvent(Case::screenRecordingOpened, {}); }

// The recording-window button events below are not in AnalyticsEngineFirebase's name table, so
// that engine drops them.
AnalyticsEvent AnalyticsEvent::screenRecordingButtonDiscard()
{
    return AnalyticsEvent(Case::screenRecordingButtonDiscard, {});
}

AnalyticsEvent AnalyticsEvent::screenRecordingButtonStop()
{
    return AnalyticsEvent(Case::screenRecordingButtonStop, {});
}

AnalyticsEvent AnalyticsEvent::screenRecordingButtonPause()
{
    return AnalyticsEvent(Case::screenRecordingButtonPause, {});
}

AnalyticsEvent AnalyticsEvent::screenRecordingButtonResume()
{
    return AnalyticsEvent(Case::screenRecordingButtonResume, {});
}

AnalyticsEvent AnalyticsEvent::screenRecordingDiscardOrCancelDialogOpen()
{
    return AnalyticsEvent(Case::screenRecordingDiscardOrCancelDialogOpen, {});
}

AnalyticsEvent AnalyticsEvent::screenRecordingDiscardOrCancelDialogButtonDiscard()
{
    return AnalyticsEvent(Case::screenRecordingDiscardOrCancelDialogButtonDiscard, {});
}

AnalyticsEvent AnalyticsEvent::screenRecordingDiscardOrCancelDialogButtonCancel()
{
    return AnalyticsEvent(Case::screenRecordingDiscardOrCancelDialogButtonCancel, {});
}

// These four profile-menu cases are logged by name in AnalyticsEngineFirebase.
AnalyticsEvent AnalyticsEvent::screenRecordingProfileMenuOpened()
{
    return AnalyticsEvent(Case::screenRecordingProfileMenuOpened, {});
}

AnalyticsEvent AnalyticsEvent::screenRecordingProfileMenuClosed()
{
    return AnalyticsEvent(Case::screenRecordingProfileMenuClosed, {});
}

AnalyticsEvent AnalyticsEvent::screenRecordingProfileMenuSettingsClicked()
{
    return AnalyticsEvent(Case::screenRecordingProfileMenuSettingsClicked, {});
}

AnalyticsEvent AnalyticsEvent::screenRecordingProfileMenuLogoutClicked()
{
    return AnalyticsEvent(Case::screenRecordingProfileMenuLogoutClicked, {});
}

AnalyticsEvent AnalyticsEvent::screenRecordingUploadQueueHidden()
{
    return AnalyticsEvent(Case::screenRecordingUploadQueueHidden, {});
}

AnalyticsEvent AnalyticsEvent::mainWindowOpened() { return AnalyticsEvent(Case::mainWindowOpened, {}); }

AnalyticsEvent AnalyticsEvent::mainWindowClosed() { return AnalyticsEvent(Case::mainWindowClosed, {}); }

// settingsWindowOpened has a name in AnalyticsEngineFirebase, while the neighbouring main-window
// and onboarding-window cases do not.
AnalyticsEvent AnalyticsEvent::settingsWindowOpened() { return AnalyticsEvent(Case::settingsWindowOpened, {}); }

AnalyticsEvent AnalyticsEvent::onboardingWindowOpened() { return AnalyticsEvent(Case::onboardingWindowOpened, {}); }

AnalyticsEvent AnalyticsEvent::settingsWindowClosed() { return AnalyticsEvent(Case::settingsWindowClosed, {}); }

AnalyticsEvent AnalyticsEvent::settingsWindowHowToUseClicked()
{
    return AnalyticsEvent(Case::settingsWindowHowToUseClicked, {});
}

AnalyticsEvent AnalyticsEvent::permissionViewOpened() { return AnalyticsEvent(Case::permissionViewOpened, {}); }

AnalyticsEvent AnalyticsEvent::microphonePermissionRequested()
{
    return AnalyticsEvent(Case::microphonePermissionRequested, {});
}

AnalyticsEvent AnalyticsEvent::microphonePermissionGranted()
{
    // Only the granted case is logged by name in AnalyticsEngineFirebase; requested and denied are
    // not.
    return AnalyticsEvent(Case::microphonePermissionGranted, {});
}

AnalyticsEvent AnalyticsEvent::microphonePermissionDenied()
{
    return AnalyticsEvent(Case::microphonePermissionDenied, {});
}

AnalyticsEvent AnalyticsEvent::systemAudioPermissionRequested()
{
    return AnalyticsEvent(Case::systemAudioPermissionRequested, {});
}

AnalyticsEvent AnalyticsEvent::systemAudioPermissionGranted()
{
    // Likewise, only the granted system-audio case has a name there.
    return AnalyticsEvent(Case::systemAudioPermissionGranted, {});
}

AnalyticsEvent AnalyticsEvent::systemAudioPermissionDenied()
{
    return AnalyticsEvent(Case::systemAudioPermissionDenied, {});
}

// onboardingCompleted is logged by name in AnalyticsEngineFirebase, but
// onboardingContinueButtonClicked is not.
AnalyticsEvent AnalyticsEvent::onboardingCompleted() { return AnalyticsEvent(Case::onboardingCompleted, {}); }

// This case must stay the last enumerator for the static_assert on the name table to hold.
AnalyticsEvent AnalyticsEvent::onboardingContinueButtonClicked()
{
    return AnalyticsEvent(Case::onboardingContinueButtonClicked, {});
}
} // namespace murmurix::foundation
