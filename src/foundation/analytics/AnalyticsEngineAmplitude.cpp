/*
 * Translates each AnalyticsEvent case into a product event type with event properties and, for
 * some cases, user properties, then passes them to a client built by an injected factory.
 * productEvent is one switch over the cases; the helpers read payload values by label and add
 * error fields. track handles the user-id case on its own by setting the client's user id, drops
 * cases that yield no product event, and calls identify only when user properties are present.
 * configuration fixes the client's key, queue size and flush interval.
 */
#include "foundation/analytics/AnalyticsEngineAmplitude.h"

#include <stdexcept>

namespace murmurix::foundation {

using analytics::Properties;
using analytics::PropertyValue;
using Case = AnalyticsEvent::Case;

namespace {

// One outgoing event: its type name, optional event properties, and optional user properties that
// lead track to call identify.
struct ProductEvent {
    std::string type;
    std::optional<Properties> properties;
    std::optional<Properties> userProperties;
};

PropertyValue property(const AnalyticsEvent& event, std::string_view label)
{
    // Only text, integer, floating-point and boolean payload values convert, checked in that
    // order.
    const AnalyticsEvent::Value& value = event.value(label);
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* integer = std::get_if<std::int64_t>(&value))
        return *integer;
    if (const auto* number = std::get_if<double>(&value))
        return *number;
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag;
    // Any other kind, such as an absent value or an AnalyticsError, throws std::logic_error. A
    // case that names such a label therefore throws out of track.
    throw std::logic_error("analytics value " + std::string(label) + " is no property value");
}

// An optional text payload value, or `fallback` when it is absent.
PropertyValue textOr(const AnalyticsEvent& event, std::string_view label, const char* fallback)
{
    // Only an absent value takes the fallback; a present value of a non-property kind still throws
    // in property().
    if (std::holds_alternative<std::monostate>(event.value(label)))
        return std::string(fallback);
    return property(event, label);
}

std::optional<AnalyticsError> errorOf(const AnalyticsEvent& event)
{
    // Yields nothing when "error" is absent or holds another kind; errorProperties then uses a
    // default AnalyticsError.
    if (const auto* error = std::get_if<AnalyticsError>(&event.value("error")))
        return *error;
    return std::nullopt;
}

// The credential-kind cases share one shape: the kind or "none", then the error, if any.
Properties credentialKind(const AnalyticsEvent& event) { return {{"kind", textOr(event, "kind", "none")}}; }

ProductEvent named(std::string type) { return {std::move(type), std::nullopt, std::nullopt}; }

ProductEvent withProperties(std::string type, Properties properties)
{
    return {std::move(type), std::move(properties), std::nullopt};
}

ProductEvent withErrorProperties(std::string type, const AnalyticsEvent& event, Properties properties = {})
{
    // The three error fields are merged into whatever properties the case supplied.
    properties.merge(AnalyticsEngineAmplitude::errorProperties(errorOf(event)));
    return {std::move(type), std::move(properties), std::nullopt};
}

// The product event of every case the service receives; nothing for the attribution cases.
std::optional<ProductEvent> productEvent(const AnalyticsEvent& event)
{
    // `p` is shorthand for property() on this event. Each use requires that label to hold a
    // property value, or it throws.
    auto p = [&event](std::string_view label) { return property(event, label); };
    switch (event.eventCase()) {
    // These cases yield no product event. userIdObtained never reaches this point through track,
    // which handles it first.
    case Case::userIdObtained:
    case Case::amplitudeAttributed:
    case Case::firebaseAttributed:
    case Case::appsflyerAttributed:
    case Case::atTrackingAuthorized:
        return std::nullopt;

    case Case::abGroupSelected:
        // The A/B group ids go both on the event and into the user properties, so identify also
        // sets them on the user.
        return ProductEvent{"abgroup-updated",
                            Properties{{"ab-group", p("abGroupId")}, {"ab-group-2", p("abGroup2Id")}},
                            Properties{{"ab-group", p("abGroupId")}, {"ab-group-2", p("abGroup2Id")}}};
    case Case::abClientGroupSelected:
        // The user property is "client-ab-group", kept apart from the server group's "ab-group".
        return ProductEvent{"client-abgroup-updated", Properties{{"ab-group", p("abGroupId")}},
                            Properties{{"client-ab-group", p("abGroupId")}}};
    case Case::retentionDayChanged:
        // The event key is the camel-case "retentionDay", while the user property is
        // "retention-day"; renaming either renames the field the service receives.
        return ProductEvent{"retention-day-changed", Properties{{"retentionDay", p("day")}},
                            Properties{{"retention-day", p("day")}}};
    case Case::authCredentialChanged:
        return withProperties("auth-credential-changed", credentialKind(event));
    case Case::authTokenRefreshRetry:
        // The token-refresh cases send the credential kind plus the error fields.
        return withErrorProperties("auth-token-refresh-retry", event, credentialKind(event));
    case Case::authTokenRefreshFailed:
        return withErrorProperties("auth-token-refresh-failed", event, credentialKind(event));
    case Case::authTokenRefreshFailedForDeauth:
        return withErrorProperties("auth-token-refresh-failed-for-deauth", event, credentialKind(event));
    // The services already hold these names as spelt here.
    case Case::authAnonymousAutologinFailed:
        return withErrorProperties("auth-anonymous-autologin-faled", event);
    case Case::authAnonymousAutologinFailedForDeauth:
        return withErrorProperties("auth-anonymous-autologin-faled-for-deauth", event);
    case Case::authProvidingConflictOccured:
        return withProperties("auth-providing-conflict-occured",
                              {{"providing", p("providingAccountId")}, {"received", p("receivedAccountId")}});
    case Case::accountKindChanged:
        return ProductEvent{"account-kind-changed", Properties{{"account-id", p("accountId")}, {"kind", p("kind")}},
                            Properties{{"account-id", p("accountId")}, {"account-kind", p("kind")}}};
    case Case::latestRecordingRestoreSkipped:
        return withProperties("latest-recording-restore-skipped", {{"duration", p("duration")}});
    case Case::latestRecordingRestoreSucceeded:
        return withProperties("latest-recording-restore-succeeded", {{"duration", p("duration")}});
    case Case::recordingError:
        // A missing "info" payload is sent as the text "{}".
        return withErrorProperties("recording-error", event, {{"info", textOr(event, "info", "{}")}});
    case Case::audioRecorderInterrupted:
        return withProperties("audio-recorder-interrupted", {{"could-be-resumed", p("couldBeResumed")}});
    case Case::screenRecordingStarted:
        return withProperties("screen-recording-started", {{"time-to-start", p("timeToStart")}});
    case Case::screenRecordingCompleted:
        return withProperties(
            "screen-recording-completed",
            {{"duration", p("duration")}, {"file-size-kb", p("fileSizeKb")}, {"was-interrupted", p("wasInterrupted")}});
    case Case::screenRecordingDiscarded:
        return withProperties("screen-recording-discarded", {{"duration", p("duration")}});
    case Case::screenRecordingUploadQueueShown:
        return withProperties("screen-recording-upload-queue-shown", {{"queue-count", p("queueCount")}});
    case Case::screenRecordingUploadStarted:
        return withProperties("screen-recording-upload-started", {{"file-id", p("fileId")}});
    case Case::screenRecordingUploadProgress:
        return withProperties("screen-recording-upload-progress",
                              {{"file-id", p("fileId")}, {"progress", p("progress")}});
    case Case::screenRecordingUploadCompleted:
        return withProperties("screen-recording-upload-completed",
                              {{"file-id", p("fileId")}, {"duration", p("duration")}});
    case Case::screenRecordingUploadFailed:
        return withErrorProperties("screen-recording-upload-failed", event,
                                   {{"file-id", p("fileId")}, {"retry-count", p("retryCount")}});
    case Case::screenRecordingUploadRetryClicked:
        return withProperties("screen-recording-upload-retry-clicked", {{"file-id", p("fileId")}});
    case Case::screenRecordingUploadRemoveClicked:
        return withProperties("screen-recording-upload-remove-clicked", {{"file-id", p("fileId")}});
    case Case::screenRecordingUploadItemRemoved:
        return withProperties("screen-recording-upload-item-removed", {{"file-id", p("fileId")}});
    case Case::settingsWindowAutoStartToggled:
        return withProperties("settings-window-auto-start-toggled", {{"is-enabled", p("isEnabled")}});
    case Case::settingsWindowBetaToggleChanged:
        // The toggle state also becomes the user property "is-beta-user".
        return ProductEvent{"settings-window-beta-toggle-changed", Properties{{"is-enabled", p("isEnabled")}},
                            Properties{{"is-beta-user", p("isEnabled")}}};
    case Case::settingsWindowFeedbackSent:
        return withProperties(
            "settings-window-feedback-sent",
            {{"success", p("success")}, {"text-length", p("textLength")}, {"has-email", p("hasEmail")}});
    case Case::settingsWindowFeedbackSendFailed:
        return withErrorProperties("settings-window-feedback-send-failed", event, {{"text-length", p("textLength")}});
    case Case::systemSettingsOpened:
        // The payload label "from" is sent under the key "source".
        return withProperties("system-settings-opened", {{"source", p("from")}});
    case Case::permissionStatusChanged: {
        // Built once and copied into both slots, so the event and the user carry the same two
        // statuses.
        Properties statuses{{"microphone-status", p("micStatus")}, {"system-audio-status", p("systemStatus")}};
        return ProductEvent{"permission-status-changed", statuses, statuses};
    }

    // The cases from here on carry no properties, only the type name.
    case Case::appFinishLaunching:
        return named("app-finished-launching");
    case Case::latestRecordingRestoreStarted:
        return named("latest-recording-restore-started");
    case Case::audioRecorderResumedAfterInterrupt:
        return named("audio-recorder-resumed-after-interrupt");
    case Case::debugContentTextWasResetDuringEdit:
        return named("content-text-was-reset-during-edit");
    case Case::screenRecordingOpened:
        return named("screen-recording-opened");
    case Case::screenRecordingButtonDiscard:
        return named("screen-recording-button-discard");
    case Case::screenRecordingButtonStop:
        return named("screen-recording-button-stop");
    case Case::screenRecordingButtonPause:
        return named("screen-recording-button-pause");
    case Case::screenRecordingButtonResume:
        return named("screen-recording-button-resume");
    case Case::screenRecordingDiscardOrCancelDialogOpen:
        return named("screen-recording-discard-or-cancel-dialog-open");
    case Case::screenRecordingDiscardOrCancelDialogButtonDiscard:
        return named("screen-recording-discard-or-cancel-dialog-button-discard");
    case Case::screenRecordingDiscardOrCancelDialogButtonCancel:
        return named("screen-recording-discard-or-cancel-dialog-button-cancel");
    case Case::screenRecordingProfileMenuOpened:
        return named("screen-recording-profile-menu-opened");
    case Case::screenRecordingProfileMenuClosed:
        return named("screen-recording-profile-menu-closed");
    case Case::screenRecordingProfileMenuSettingsClicked:
        return named("screen-recording-profile-menu-settings-clicked");
    case Case::screenRecordingProfileMenuLogoutClicked:
        return named("screen-recording-profile-menu-logout-clicked");
    case Case::screenRecordingUploadQueueHidden:
        return named("screen-recording-upload-queue-hidden");
    case Case::mainWindowOpened:
        return named("main-window-opened");
    case Case::mainWindowClosed:
        return named("main-window-closed");
    case Case::settingsWindowOpened:
        return named("settings-window-opened");
    case Case::onboardingWindowOpened:
        return named("onboarding-window-opened");
    case Case::settingsWindowClosed:
        return named("settings-window-closed");
    case Case::settingsWindowHowToUseClicked:
        return named("settings-window-how-to-use-clicked");
    case Case::permissionViewOpened:
        return named("permission-view-opened");
    case Case::microphonePermissionRequested:
        return named("microphone-permission-requested");
    case Case::microphonePermissionGranted:
        return named("microphone-permission-granted");
    case Case::microphonePermissionDenied:
        return named("microphone-permission-denied");
    case Case::systemAudioPermissionRequested:
        return named("system-audio-permission-requested");
    case Case::systemAudioPermissionGranted:
        return named("system-audio-permission-granted");
    case Case::systemAudioPermissionDenied:
        return named("system-audio-permission-denied");
    case Case::onboardingCompleted:
        return named("onboarding-completed");
    case Case::onboardingContinueButtonClicked:
        return named("onboarding-continue-button-clicked");
    }
    // Reached for a case value the switch does not list; such an event is not sent.
    return std::nullopt;
}

} // namespace

analytics::ProductAnalyticsConfiguration AnalyticsEngineAmplitude::configuration()
{
    analytics::ProductAnalyticsConfiguration configuration;
    configuration.apiKey = kApiKey;
    configuration.flushQueueSize = 30;
    configuration.flushInterval = runtime::Milliseconds(1000);
    return configuration;
}

AnalyticsEngineAmplitude::AnalyticsEngineAmplitude(const ClientFactory& makeClient)
    : amplitude_(makeClient(configuration()))
{
}

void AnalyticsEngineAmplitude::track(const AnalyticsEvent& event)
{
    if (event.eventCase() == Case::userIdObtained) {
        // std::get throws std::bad_variant_access when "userId" does not hold text.
        amplitude_->setUserId(std::get<std::string>(event.value("userId")));
        return;
    }
    std::optional<ProductEvent> translated = productEvent(event);
    if (!translated)
        return;
    amplitude_->track(translated->type, translated->properties);
    // Only cases that set user properties lead to identify, which is called after the event itself
    // is tracked.
    if (translated->userProperties)
        amplitude_->identify(*translated->userProperties);
}

Properties AnalyticsEngineAmplitude::errorProperties(const std::optional<AnalyticsError>& error)
{
    // With no error, a default-constructed AnalyticsError supplies the values, so all three error
    // keys are present on every event built with withErrorProperties.
    const AnalyticsError e = error.value_or(AnalyticsError{});
    return {{"error-domain", e.domain}, {"error-value", e.fullDescription()}, {"error-text", e.localizedDescription()}};
}

} // namespace murmurix::foundation
