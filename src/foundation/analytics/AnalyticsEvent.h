/*
 * Declares the closed set of usage events as one value type: a Case tag plus an ordered list of
 * labelled Values, made through the per-case static factories because the constructor is private.
 * Consumers switch on eventCase(), read single fields by label with value() or walk payload() in
 * order, and use caseName() and description() when they need text. Equality compares the case and
 * the whole payload, labels and order included, so two events built from the same arguments
 * compare equal.
 */
#pragma once

#include "foundation/analytics/AnalyticsError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murmurix::foundation {

/// One usage event: which case it is and the labelled values it carries.
///
/// Every case is made by the static function of its name, whose parameters are the labelled
/// payload. The analytics target knows no type of the other subsystems, so the kinds travel as
/// their raw texts: `kind` of the credential cases is the raw value of AuthCredentialKind
/// ("anonymous", "email", "apple", "qr"; absent when there is none) and `kind` of
/// accountKindChanged that of AccountKind ("offline", "anonymous", "registered"); errors travel
/// as AnalyticsError. An event is a plain value: copyable and usable on any thread.
class AnalyticsEvent {
public:
    // One enumerator per static factory of the same name, listed in the same order as the factory
    // declarations below. Code that dispatches on events switches on this tag, not on caseName()
    // text.
    enum class Case {
        userIdObtained,
        amplitudeAttributed,
        firebaseAttributed,
        appsflyerAttributed,
        abGroupSelected,
        abClientGroupSelected,
        retentionDayChanged,
        authCredentialChanged,
        authTokenRefreshRetry,
        authTokenRefreshFailed,
        authTokenRefreshFailedForDeauth,
        authAnonymousAutologinFailed,
        authAnonymousAutologinFailedForDeauth,
        authProvidingConflictOccured,
        accountKindChanged,
        latestRecordingRestoreSkipped,
        latestRecordingRestoreSucceeded,
        // Carries a required error, unlike the auth failure cases where the error is optional,
        // plus optional free text.
        recordingError,
        audioRecorderInterrupted,
        screenRecordingStarted,
        screenRecordingCompleted,
        screenRecordingDiscarded,
        screenRecordingUploadQueueShown,
        screenRecordingUploadStarted,
        screenRecordingUploadProgress,
        screenRecordingUploadCompleted,
        screenRecordingUploadFailed,
        screenRecordingUploadRetryClicked,
        screenRecordingUploadRemoveClicked,
        screenRecordingUploadItemRemoved,
        settingsWindowAutoStartToggled,
        settingsWindowBetaToggleChanged,
        settingsWindowFeedbackSent,
        settingsWindowFeedbackSendFailed,
        systemSettingsOpened,
        permissionStatusChanged,
        // From here to the end of the list, every case is made by a factory without parameters, so
        // these cases have no values to carry; each case above takes at least one argument.
        atTrackingAuthorized,
        appFinishLaunching,
        latestRecordingRestoreStarted,
        audioRecorderResumedAfterInterrupt,
        debugContentTextWasResetDuringEdit,
        screenRecordingOpened,
        screenRecordingButtonDiscard,
        screenRecordingButtonStop,
        screenRecordingButtonPause,
        screenRecordingButtonResume,
        screenRecordingDiscardOrCancelDialogOpen,
        screenRecordingDiscardOrCancelDialogButtonDiscard,
        screenRecordingDiscardOrCancelDialogButtonCancel,
        screenRecordingProfileMenuOpened,
        screenRecordingProfileMenuClosed,
        screenRecordingProfileMenuSettingsClicked,
        screenRecordingProfileMenuLogoutClicked,
        screenRecordingUploadQueueHidden,
        mainWindowOpened,
        mainWindowClosed,
        settingsWindowOpened,
        onboardingWindowOpened,
        settingsWindowClosed,
        settingsWindowHowToUseClicked,
        permissionViewOpened,
        microphonePermissionRequested,
        microphonePermissionGranted,
        microphonePermissionDenied,
        systemAudioPermissionRequested,
        systemAudioPermissionGranted,
        systemAudioPermissionDenied,
        onboardingCompleted,
        onboardingContinueButtonClicked
    };

    /// A payload value; std::monostate stands for an absent optional value.
    using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool, AnalyticsError>;
    // The label is a std::string_view, not an owned string. The text it views must outlive every
    // copy of the event, because copying a Field copies only the view.
    struct Field {
        std::string_view label;
        Value value;

        // Compares the label text, not the pointer, and then the variant: the alternative index
        // first and then the value. Two monostate values are equal, so two absent optionals match.
        friend bool operator==(const Field&, const Field&) = default;
    };

    // AnalyticsManager::report reads this case's value labelled "userId" with
    // std::get<std::string>, so this label and its string type must stay as they are.
    static AnalyticsEvent userIdObtained(std::string userId);
    static AnalyticsEvent amplitudeAttributed(std::string deviceId);
    static AnalyticsEvent firebaseAttributed(std::string appInstanceId);
    static AnalyticsEvent appsflyerAttributed(std::string userId);
    static AnalyticsEvent abGroupSelected(std::string abGroupId, std::string abGroup2Id);
    static AnalyticsEvent abClientGroupSelected(std::string abGroupId);
    static AnalyticsEvent retentionDayChanged(std::int64_t day);
    // An absent kind is carried as std::monostate, as the Value comment describes.
    static AnalyticsEvent authCredentialChanged(std::optional<std::string> kind);
    // Has the same parameters as the two refresh-failure cases below; only the case tells a retry
    // from a final failure.
    static AnalyticsEvent authTokenRefreshRetry(std::optional<std::string> kind, std::optional<AnalyticsError> error);
    static AnalyticsEvent authTokenRefreshFailed(std::optional<std::string> kind, std::optional<AnalyticsError> error);
    static AnalyticsEvent authTokenRefreshFailedForDeauth(std::optional<std::string> kind,
                                                          std::optional<AnalyticsError> error);
    // Takes no credential kind, since the anonymous autologin is the only path it reports.
    static AnalyticsEvent authAnonymousAutologinFailed(std::optional<AnalyticsError> error);
    static AnalyticsEvent authAnonymousAutologinFailedForDeauth(std::optional<AnalyticsError> error);
    static AnalyticsEvent authProvidingConflictOccured(std::string providingAccountId, std::string receivedAccountId);
    // Here kind is required, unlike the optional credential kind, and it holds AccountKind's raw
    // text instead.
    static AnalyticsEvent accountKindChanged(std::string kind, std::string accountId);
    static AnalyticsEvent latestRecordingRestoreSkipped(double duration);
    static AnalyticsEvent latestRecordingRestoreSucceeded(double duration);
    // The error is required and the info is optional, so only info can be monostate.
    static AnalyticsEvent recordingError(AnalyticsError error, std::optional<std::string> info);
    static AnalyticsEvent audioRecorderInterrupted(bool couldBeResumed);
    static AnalyticsEvent screenRecordingStarted(double timeToStart);
    // fileSizeKb is an integer count and duration a double; description() prints each field in
    // label order.
    static AnalyticsEvent screenRecordingCompleted(double duration, std::int64_t fileSizeKb, bool wasInterrupted);
    static AnalyticsEvent screenRecordingDiscarded(double duration);
    static AnalyticsEvent screenRecordingUploadQueueShown(std::int64_t queueCount);
    static AnalyticsEvent screenRecordingUploadStarted(std::string fileId);
    static AnalyticsEvent screenRecordingUploadProgress(std::string fileId, double progress);
    static AnalyticsEvent screenRecordingUploadCompleted(std::string fileId, double duration);
    // Unlike the auth failures, the error is always present here, and retryCount is carried
    // alongside it.
    static AnalyticsEvent screenRecordingUploadFailed(std::string fileId, AnalyticsError error,
                                                      std::int64_t retryCount);
    static AnalyticsEvent screenRecordingUploadRetryClicked(std::string fileId);
    static AnalyticsEvent screenRecordingUploadRemoveClicked(std::string fileId);
    static AnalyticsEvent screenRecordingUploadItemRemoved(std::string fileId);
    static AnalyticsEvent settingsWindowAutoStartToggled(bool isEnabled);
    static AnalyticsEvent settingsWindowBetaToggleChanged(bool isEnabled);
    // Reports success as a flag, while settingsWindowFeedbackSendFailed is the separate case that
    // carries the error.
    static AnalyticsEvent settingsWindowFeedbackSent(bool success, std::int64_t textLength, bool hasEmail);
    static AnalyticsEvent settingsWindowFeedbackSendFailed(AnalyticsError error, std::int64_t textLength);
    static AnalyticsEvent systemSettingsOpened(std::string from);
    // Both statuses travel as plain text, not as typed values.
    static AnalyticsEvent permissionStatusChanged(std::string micStatus, std::string systemStatus);
    static AnalyticsEvent atTrackingAuthorized();
    static AnalyticsEvent appFinishLaunching();
    static AnalyticsEvent latestRecordingRestoreStarted();
    static AnalyticsEvent audioRecorderResumedAfterInterrupt();
    static AnalyticsEvent debugContentTextWasResetDuringEdit();
    static AnalyticsEvent screenRecordingOpened();
    static AnalyticsEvent screenRecordingButtonDiscard();
    static AnalyticsEvent screenRecordingButtonStop();
    static AnalyticsEvent screenRecordingButtonPause();
    static AnalyticsEvent screenRecordingButtonResume();
    static AnalyticsEvent screenRecordingDiscardOrCancelDialogOpen();
    static AnalyticsEvent screenRecordingDiscardOrCancelDialogButtonDiscard();
    static AnalyticsEvent screenRecordingDiscardOrCancelDialogButtonCancel();
    static AnalyticsEvent screenRecordingProfileMenuOpened();
    static AnalyticsEvent screenRecordingProfileMenuClosed();
    static AnalyticsEvent screenRecordingProfileMenuSettingsClicked();
    static AnalyticsEvent screenRecordingProfileMenuLogoutClicked();
    static AnalyticsEvent screenRecordingUploadQueueHidden();
    static AnalyticsEvent mainWindowOpened();
    static AnalyticsEvent mainWindowClosed();
    static AnalyticsEvent settingsWindowOpened();
    static AnalyticsEvent onboardingWindowOpened();
    static AnalyticsEvent settingsWindowClosed();
    static AnalyticsEvent settingsWindowHowToUseClicked();
    static AnalyticsEvent permissionViewOpened();
    static AnalyticsEvent microphonePermissionRequested();
    static AnalyticsEvent microphonePermissionGranted();
    static AnalyticsEvent microphonePermissionDenied();
    static AnalyticsEvent systemAudioPermissionRequested();
    static AnalyticsEvent systemAudioPermissionGranted();
    static AnalyticsEvent systemAudioPermissionDenied();
    static AnalyticsEvent onboardingCompleted();
    static AnalyticsEvent onboardingContinueButtonClicked();
    // Returns the stored tag with no lookup; AnalyticsManager::report compares it against
    // Case::userIdObtained.
    Case eventCase() const { return case_; }
    /// The case name without labels, for example "screenRecordingStarted".
    std::string_view caseName() const;
    /// The payload in label order.
    const std::vector<Field>& payload() const { return payload_; }
    /// The value labelled `label`; throws std::out_of_range when the case has no such label.
    const Value& value(std::string_view label) const;
    /// The case name with its payload, for example
    /// `screenRecordingCompleted(duration: 12.5, fileSizeKb: 80, wasInterrupted: false)`.
    std::string description() const;

    // Compares case_ and then payload_ element by element, so two events of one case with the same
    // values in a different order would differ.
    friend bool operator==(const AnalyticsEvent&, const AnalyticsEvent&) = default;

private:
    // Private, so outside code gets events only from the static factories or by copying one. The
    // payload vector is stored in the order it is given, and payload(), value() and description()
    // all read it in that order.
    AnalyticsEvent(Case eventCase, std::vector<Field> payload);

    Case case_;
    std::vector<Field> payload_;
};

} // namespace murmurix::foundation
