/*
 * Holds a golden table of AnalyticsEvent cases with the calls the product and app recording
 * clients must get when AnalyticsManager reports each one, and checks the table's size, each
 * case's signature and the recorded calls. Further tables check how an absent kind, error or info
 * is sent, how AnalyticsEngineAmplitude::errorProperties builds the three error properties, and
 * how description prints an event. The fixture builds the manager with a factory that keeps the
 * product client it creates and with a shared app client. Both clients are cleared before each
 * report, so each row is compared only with its own calls.
 */
#include "AnalyticsPrinters.h"

#include "foundation/analytics/AnalyticsManager.h"
#include "platform/analytics/RecordingAppAnalyticsClient.h"
#include "platform/analytics/RecordingProductAnalyticsClient.h"
#include "platform/runtime/VirtualScheduler.h"

#include <gtest/gtest.h>

#include <set>

using namespace murmurix;
using namespace murmurix::analytics;
using namespace murmurix::foundation;

namespace {

// Domain, code and localized text. The empty fourth field means no user info, so the error-value
// text ends after the quoted message.
AnalyticsError sampleError() { return {"UploadError", 3, "Upload failed", ""}; }

// Adds the three error properties that sampleError produces, so each row lists only its own keys.
// insert keeps a value already present under the same key.
Properties withSampleError(Properties properties)
{
    properties.insert({{"error-domain", std::string("UploadError")},
                       {"error-value", std::string("Error Domain=UploadError Code=3 \"Upload failed\"")},
                       {"error-text", std::string("Upload failed")}});
    return properties;
}

// The case name with its payload labels, as the event table writes it.
std::string signature(const AnalyticsEvent& event)
{
    // Each label is followed by a colon, so two fields give a form like
    // abGroupSelected(abGroupId:abGroup2Id:), and a case without payload has no parentheses.
    std::string text(event.caseName());
    if (event.payload().empty())
        return text;
    text += '(';
    for (const auto& field : event.payload())
        text += std::string(field.label) + ':';
    return text + ')';
}

// One row of the table: the event, its expected signature, and the calls the product and app
// clients should record, in order. An empty list means that client gets nothing.
struct GoldenRow {
    AnalyticsEvent event;
    std::string signature;
    std::vector<ProductAnalyticsCall> product;
    std::vector<AppAnalyticsCall> app;
};

// Every case of the event table with what each service receives for it. Names are kept as the
// services already hold them, misspellings included.
const std::vector<GoldenRow>& goldenTable()
{
    // Events that set a lasting trait send a track call followed by an identify call, and the
    // identify keys can differ from the track keys: retentionDay is tracked but retention-day is
    // identified, and client-ab-group is identified while ab-group is tracked. Three cases that
    // look alike are listed with different property names than their labels, such as from sent as
    // source.
    static const std::vector<GoldenRow> rows = {
        {AnalyticsEvent::userIdObtained("userId-value"),
         "userIdObtained(userId:)",
         {ProductAnalyticsCall::setUserId("userId-value")},
         {AppAnalyticsCall::setUserId("userId-value")}},
        {AnalyticsEvent::amplitudeAttributed("deviceId-value"), "amplitudeAttributed(deviceId:)", {}, {}},
        {AnalyticsEvent::firebaseAttributed("appInstanceId-value"), "firebaseAttributed(appInstanceId:)", {}, {}},
        {AnalyticsEvent::appsflyerAttributed("userId-value"), "appsflyerAttributed(userId:)", {}, {}},
        {AnalyticsEvent::abGroupSelected("abGroupId-value", "abGroup2Id-value"),
         "abGroupSelected(abGroupId:abGroup2Id:)",
         {ProductAnalyticsCall::track("abgroup-updated",
                                      Properties{{"ab-group", std::string("abGroupId-value")},
                                                 {"ab-group-2", std::string("abGroup2Id-value")}}),
          ProductAnalyticsCall::identify(Properties{{"ab-group", std::string("abGroupId-value")},
                                                    {"ab-group-2", std::string("abGroup2Id-value")}})},
         {}},
        {AnalyticsEvent::abClientGroupSelected("abGroupId-value"),
         "abClientGroupSelected(abGroupId:)",
         {ProductAnalyticsCall::track("client-abgroup-updated",
                                      Properties{{"ab-group", std::string("abGroupId-value")}}),
          ProductAnalyticsCall::identify(Properties{{"client-ab-group", std::string("abGroupId-value")}})},
         {}},
        {AnalyticsEvent::retentionDayChanged(101),
         "retentionDayChanged(day:)",
         {ProductAnalyticsCall::track("retention-day-changed", Properties{{"retentionDay", std::int64_t(101)}}),
          ProductAnalyticsCall::identify(Properties{{"retention-day", std::int64_t(101)}})},
         {}},
        {AnalyticsEvent::authCredentialChanged("qr"),
         "authCredentialChanged(kind:)",
         {ProductAnalyticsCall::track("auth-credential-changed", Properties{{"kind", std::string("qr")}})},
         {}},
        {AnalyticsEvent::authTokenRefreshRetry("qr", sampleError()),
         "authTokenRefreshRetry(kind:error:)",
         {ProductAnalyticsCall::track("auth-token-refresh-retry",
                                      withSampleError(Properties{{"kind", std::string("qr")}}))},
         {}},
        {AnalyticsEvent::authTokenRefreshFailed("qr", sampleError()),
         "authTokenRefreshFailed(kind:error:)",
         {ProductAnalyticsCall::track("auth-token-refresh-failed",
                                      withSampleError(Properties{{"kind", std::string("qr")}}))},
         {}},
        {AnalyticsEvent::authTokenRefreshFailedForDeauth("qr", sampleError()),
         "authTokenRefreshFailedForDeauth(kind:error:)",
         {ProductAnalyticsCall::track("auth-token-refresh-failed-for-deauth",
                                      withSampleError(Properties{{"kind", std::string("qr")}}))},
         {}},
        {AnalyticsEvent::authAnonymousAutologinFailed(sampleError()),
         "authAnonymousAutologinFailed(error:)",
         {ProductAnalyticsCall::track("auth-anonymous-autologin-faled", withSampleError(Properties{}))},
         {}},
        {AnalyticsEvent::authAnonymousAutologinFailedForDeauth(sampleError()),
         "authAnonymousAutologinFailedForDeauth(error:)",
         {ProductAnalyticsCall::track("auth-anonymous-autologin-faled-for-deauth", withSampleError(Properties{}))},
         {}},
        {AnalyticsEvent::authProvidingConflictOccured("providingAccountId-value", "receivedAccountId-value"),
         "authProvidingConflictOccured(providingAccountId:receivedAccountId:)",
         {ProductAnalyticsCall::track("auth-providing-conflict-occured",
                                      Properties{{"providing", std::string("providingAccountId-value")},
                                                 {"received", std::string("receivedAccountId-value")}})},
         {}},
        {AnalyticsEvent::accountKindChanged("registered", "accountId-value"),
         "accountKindChanged(kind:accountId:)",
         {ProductAnalyticsCall::track(
              "account-kind-changed",
              Properties{{"account-id", std::string("accountId-value")}, {"kind", std::string("registered")}}),
          ProductAnalyticsCall::identify(
              Properties{{"account-id", std::string("accountId-value")}, {"account-kind", std::string("registered")}})},
         {}},
        {AnalyticsEvent::latestRecordingRestoreSkipped(1.25),
         "latestRecordingRestoreSkipped(duration:)",
         {ProductAnalyticsCall::track("latest-recording-restore-skipped", Properties{{"duration", 1.25}})},
         {}},
        {AnalyticsEvent::latestRecordingRestoreSucceeded(1.25),
         "latestRecordingRestoreSucceeded(duration:)",
         {ProductAnalyticsCall::track("latest-recording-restore-succeeded", Properties{{"duration", 1.25}})},
         {}},
        {AnalyticsEvent::recordingError(sampleError(), "disk full"),
         "recordingError(error:info:)",
         {ProductAnalyticsCall::track("recording-error",
                                      withSampleError(Properties{{"info", std::string("disk full")}}))},
         {}},
        {AnalyticsEvent::audioRecorderInterrupted(true),
         "audioRecorderInterrupted(couldBeResumed:)",
         {ProductAnalyticsCall::track("audio-recorder-interrupted", Properties{{"could-be-resumed", true}})},
         {}},
        {AnalyticsEvent::screenRecordingStarted(1.25),
         "screenRecordingStarted(timeToStart:)",
         {ProductAnalyticsCall::track("screen-recording-started", Properties{{"time-to-start", 1.25}})},
         {AppAnalyticsCall::logEvent("screen_recording_started")}},
        {AnalyticsEvent::screenRecordingCompleted(1.25, 101, true),
         "screenRecordingCompleted(duration:fileSizeKb:wasInterrupted:)",
         {ProductAnalyticsCall::track(
             "screen-recording-completed",
             Properties{{"duration", 1.25}, {"file-size-kb", std::int64_t(101)}, {"was-interrupted", true}})},
         {AppAnalyticsCall::logEvent("screen_recording_completed")}},
        {AnalyticsEvent::screenRecordingDiscarded(1.25),
         "screenRecordingDiscarded(duration:)",
         {ProductAnalyticsCall::track("screen-recording-discarded", Properties{{"duration", 1.25}})},
         {AppAnalyticsCall::logEvent("screen_recording_discarded")}},
        {AnalyticsEvent::screenRecordingUploadQueueShown(101),
         "screenRecordingUploadQueueShown(queueCount:)",
         {ProductAnalyticsCall::track("screen-recording-upload-queue-shown",
                                      Properties{{"queue-count", std::int64_t(101)}})},
         {AppAnalyticsCall::logEvent("screen_recording_upload_queue_shown")}},
        {AnalyticsEvent::screenRecordingUploadStarted("fileId-value"),
         "screenRecordingUploadStarted(fileId:)",
         {ProductAnalyticsCall::track("screen-recording-upload-started",
                                      Properties{{"file-id", std::string("fileId-value")}})},
         {AppAnalyticsCall::logEvent("screen_recording_upload_started")}},
        {AnalyticsEvent::screenRecordingUploadProgress("fileId-value", 1.25),
         "screenRecordingUploadProgress(fileId:progress:)",
         {ProductAnalyticsCall::track("screen-recording-upload-progress",
                                      Properties{{"file-id", std::string("fileId-value")}, {"progress", 1.25}})},
         {}},
        {AnalyticsEvent::screenRecordingUploadCompleted("fileId-value", 1.25),
         "screenRecordingUploadCompleted(fileId:duration:)",
         {ProductAnalyticsCall::track("screen-recording-upload-completed",
                                      Properties{{"file-id", std::string("fileId-value")}, {"duration", 1.25}})},
         {AppAnalyticsCall::logEvent("screen_recording_upload_completed")}},
        {AnalyticsEvent::screenRecordingUploadFailed("fileId-value", sampleError(), 101),
         "screenRecordingUploadFailed(fileId:error:retryCount:)",
         {ProductAnalyticsCall::track("screen-recording-upload-failed",
                                      withSampleError(Properties{{"file-id", std::string("fileId-value")},
                                                                 {"retry-count", std::int64_t(101)}}))},
         {AppAnalyticsCall::logEvent("screen_recording_upload_failed")}},
        {AnalyticsEvent::screenRecordingUploadRetryClicked("fileId-value"),
         "screenRecordingUploadRetryClicked(fileId:)",
         {ProductAnalyticsCall::track("screen-recording-upload-retry-clicked",
                                      Properties{{"file-id", std::string("fileId-value")}})},
         {}},
        {AnalyticsEvent::screenRecordingUploadRemoveClicked("fileId-value"),
         "screenRecordingUploadRemoveClicked(fileId:)",
         {ProductAnalyticsCall::track("screen-recording-upload-remove-clicked",
                                      Properties{{"file-id", std::string("fileId-value")}})},
         {}},
        {AnalyticsEvent::screenRecordingUploadItemRemoved("fileId-value"),
         "screenRecordingUploadItemRemoved(fileId:)",
         {ProductAnalyticsCall::track("screen-recording-upload-item-removed",
                                      Properties{{"file-id", std::string("fileId-value")}})},
         {}},
        {AnalyticsEvent::settingsWindowAutoStartToggled(true),
         "settingsWindowAutoStartToggled(isEnabled:)",
         {ProductAnalyticsCall::track("settings-window-auto-start-toggled", Properties{{"is-enabled", true}})},
         {AppAnalyticsCall::logEvent("settings_window_auto_start_toggled")}},
        {AnalyticsEvent::settingsWindowBetaToggleChanged(true),
         "settingsWindowBetaToggleChanged(isEnabled:)",
         {ProductAnalyticsCall::track("settings-window-beta-toggle-changed", Properties{{"is-enabled", true}}),
          ProductAnalyticsCall::identify(Properties{{"is-beta-user", true}})},
         {AppAnalyticsCall::logEvent("settings_window_beta_toggle_changed")}},
        {AnalyticsEvent::settingsWindowFeedbackSent(true, 101, false),
         "settingsWindowFeedbackSent(success:textLength:hasEmail:)",
         {ProductAnalyticsCall::track(
             "settings-window-feedback-sent",
             Properties{{"success", true}, {"text-length", std::int64_t(101)}, {"has-email", false}})},
         {AppAnalyticsCall::logEvent("settings_window_feedback_sent")}},
        {AnalyticsEvent::settingsWindowFeedbackSendFailed(sampleError(), 101),
         "settingsWindowFeedbackSendFailed(error:textLength:)",
         {ProductAnalyticsCall::track("settings-window-feedback-send-failed",
                                      withSampleError(Properties{{"text-length", std::int64_t(101)}}))},
         {}},
        {AnalyticsEvent::systemSettingsOpened("from-value"),
         "systemSettingsOpened(from:)",
         {ProductAnalyticsCall::track("system-settings-opened", Properties{{"source", std::string("from-value")}})},
         {}},
        {AnalyticsEvent::permissionStatusChanged("micStatus-value", "systemStatus-value"),
         "permissionStatusChanged(micStatus:systemStatus:)",
         {ProductAnalyticsCall::track("permission-status-changed",
                                      Properties{{"microphone-status", std::string("micStatus-value")},
                                                 {"system-audio-status", std::string("systemStatus-value")}}),
          ProductAnalyticsCall::identify(Properties{{"microphone-status", std::string("micStatus-value")},
                                                    {"system-audio-status", std::string("systemStatus-value")}})},
         {}},
        {AnalyticsEvent::atTrackingAuthorized(), "atTrackingAuthorized", {}, {}},
        {AnalyticsEvent::appFinishLaunching(),
         "appFinishLaunching",
         {ProductAnalyticsCall::track("app-finished-launching", std::nullopt)},
         {}},
        {AnalyticsEvent::latestRecordingRestoreStarted(),
         "latestRecordingRestoreStarted",
         {ProductAnalyticsCall::track("latest-recording-restore-started", std::nullopt)},
         {}},
        {AnalyticsEvent::audioRecorderResumedAfterInterrupt(),
         "audioRecorderResumedAfterInterrupt",
         {ProductAnalyticsCall::track("audio-recorder-resumed-after-interrupt", std::nullopt)},
         {}},
        {AnalyticsEvent::debugContentTextWasResetDuringEdit(),
         "debugContentTextWasResetDuringEdit",
         {ProductAnalyticsCall::track("content-text-was-reset-during-edit", std::nullopt)},
         {AppAnalyticsCall::recordError({"ContentTextWasResetDuringEdit", 1, "ContentTextWasResetDuringEdit1"})}},
        {AnalyticsEvent::screenRecordingOpened(),
         "screenRecordingOpened",
         {ProductAnalyticsCall::track("screen-recording-opened", std::nullopt)},
         {}},
        {AnalyticsEvent::screenRecordingButtonDiscard(),
         "screenRecordingButtonDiscard",
         {ProductAnalyticsCall::track("screen-recording-button-discard", std::nullopt)},
         {}},
        {AnalyticsEvent::screenRecordingButtonStop(),
         "screenRecordingButtonStop",
         {ProductAnalyticsCall::track("screen-recording-button-stop", std::nullopt)},
         {}},
        {AnalyticsEvent::screenRecordingButtonPause(),
         "screenRecordingButtonPause",
         {ProductAnalyticsCall::track("screen-recording-button-pause", std::nullopt)},
         {}},
        {AnalyticsEvent::screenRecordingButtonResume(),
         "screenRecordingButtonResume",
         {ProductAnalyticsCall::track("screen-recording-button-resume", std::nullopt)},
         {}},
        {AnalyticsEvent::screenRecordingDiscardOrCancelDialogOpen(),
         "screenRecordingDiscardOrCancelDialogOpen",
         {ProductAnalyticsCall::track("screen-recording-discard-or-cancel-dialog-open", std::nullopt)},
         {}},
        {AnalyticsEvent::screenRecordingDiscardOrCancelDialogButtonDiscard(),
         "screenRecordingDiscardOrCancelDialogButtonDiscard",
         {ProductAnalyticsCall::track("screen-recording-discard-or-cancel-dialog-button-discard", std::nullopt)},
         {}},
        {AnalyticsEvent::screenRecordingDiscardOrCancelDialogButtonCancel(),
         "screenRecordingDiscardOrCancelDialogButtonCancel",
         {ProductAnalyticsCall::track("screen-recording-discard-or-cancel-dialog-button-cancel", std::nullopt)},
         {}},
        {AnalyticsEvent::screenRecordingProfileMenuOpened(),
         "screenRecordingProfileMenuOpened",
         {ProductAnalyticsCall::track("screen-recording-profile-menu-opened", std::nullopt)},
         {AppAnalyticsCall::logEvent("screen_recording_profile_menu_opened")}},
        {AnalyticsEvent::screenRecordingProfileMenuClosed(),
         "screenRecordingProfileMenuClosed",
         {ProductAnalyticsCall::track("screen-recording-profile-menu-closed", std::nullopt)},
         {AppAnalyticsCall::logEvent("screen_recording_profile_menu_closed")}},
        {AnalyticsEvent::screenRecordingProfileMenuSettingsClicked(),
         "screenRecordingProfileMenuSettingsClicked",
         {ProductAnalyticsCall::track("screen-recording-profile-menu-settings-clicked", std::nullopt)},
         {AppAnalyticsCall::logEvent("screen_recording_profile_menu_settings_clicked")}},
        {AnalyticsEvent::screenRecordingProfileMenuLogoutClicked(),
         "screenRecordingProfileMenuLogoutClicked",
         {ProductAnalyticsCall::track("screen-recording-profile-menu-logout-clicked", std::nullopt)},
         {AppAnalyticsCall::logEvent("screen_recording_profile_menu_logout_clicked")}},
        {AnalyticsEvent::screenRecordingUploadQueueHidden(),
         "screenRecordingUploadQueueHidden",
         {ProductAnalyticsCall::track("screen-recording-upload-queue-hidden", std::nullopt)},
         {AppAnalyticsCall::logEvent("screen_recording_upload_queue_hidden")}},
        {AnalyticsEvent::mainWindowOpened(),
         "mainWindowOpened",
         {ProductAnalyticsCall::track("main-window-opened", std::nullopt)},
         {}},
        {AnalyticsEvent::mainWindowClosed(),
         "mainWindowClosed",
         {ProductAnalyticsCall::track("main-window-closed", std::nullopt)},
         {}},
        {AnalyticsEvent::settingsWindowOpened(),
         "settingsWindowOpened",
         {ProductAnalyticsCall::track("settings-window-opened", std::nullopt)},
         {AppAnalyticsCall::logEvent("settings_window_opened")}},
        {AnalyticsEvent::onboardingWindowOpened(),
         "onboardingWindowOpened",
         {ProductAnalyticsCall::track("onboarding-window-opened", std::nullopt)},
         {}},
        {AnalyticsEvent::settingsWindowClosed(),
         "settingsWindowClosed",
         {ProductAnalyticsCall::track("settings-window-closed", std::nullopt)},
         {AppAnalyticsCall::logEvent("settings_window_closed")}},
        {AnalyticsEvent::settingsWindowHowToUseClicked(),
         "settingsWindowHowToUseClicked",
         {ProductAnalyticsCall::track("settings-window-how-to-use-clicked", std::nullopt)},
         {AppAnalyticsCall::logEvent("settings_window_how_to_use_clicked")}},
        {AnalyticsEvent::permissionViewOpened(),
         "permissionViewOpened",
         {ProductAnalyticsCall::track("permission-view-opened", std::nullopt)},
         {AppAnalyticsCall::logEvent("permission_view_opened")}},
        {AnalyticsEvent::microphonePermissionRequested(),
         "microphonePermissionRequested",
         {ProductAnalyticsCall::track("microphone-permission-requested", std::nullopt)},
         {}},
        {AnalyticsEvent::microphonePermissionGranted(),
         "microphonePermissionGranted",
         {ProductAnalyticsCall::track("microphone-permission-granted", std::nullopt)},
         {AppAnalyticsCall::logEvent("microphone_permission_granted")}},
        {AnalyticsEvent::microphonePermissionDenied(),
         "microphonePermissionDenied",
         {ProductAnalyticsCall::track("microphone-permission-denied", std::nullopt)},
         {}},
        {AnalyticsEvent::systemAudioPermissionRequested(),
         "systemAudioPermissionRequested",
         {ProductAnalyticsCall::track("system-audio-permission-requested", std::nullopt)},
         {}},
        {AnalyticsEvent::systemAudioPermissionGranted(),
         "systemAudioPermissionGranted",
         {ProductAnalyticsCall::track("system-audio-permission-granted", std::nullopt)},
         {AppAnalyticsCall::logEvent("system_audio_permission_granted")}},
        {AnalyticsEvent::systemAudioPermissionDenied(),
         "systemAudioPermissionDenied",
         {ProductAnalyticsCall::track("system-audio-permission-denied", std::nullopt)},
         {}},
        {AnalyticsEvent::onboardingCompleted(),
         "onboardingCompleted",
         {ProductAnalyticsCall::track("onboarding-completed", std::nullopt)},
         {AppAnalyticsCall::logEvent("onboarding_completed")}},
        {AnalyticsEvent::onboardingContinueButtonClicked(),
         "onboardingContinueButtonClicked",
         {ProductAnalyticsCall::track("onboarding-continue-button-clicked", std::nullopt)},
         {}},
    };
    // The table has 69 rows, one per case. Both clients are empty for the attribution cases and
    // atTrackingAuthorized. An event without payload tracks with nullopt properties, and app calls
    // use underscore names where the product calls use dashes.
    return rows;
}

class AnalyticsEventTableTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The factory receives the product configuration and returns a recording client built from
        // it, so product_ points at the very client the manager calls.
        manager_ = AnalyticsManager::create({&scheduler_,
                                             [this](const ProductAnalyticsConfiguration& configuration) {
                                                 product_ =
                                                     std::make_shared<RecordingProductAnalyticsClient>(configuration);
                                                 return product_;
                                             },
                                             app_, [] { return std::nullopt; }});
        app_->clear(); // the configure call of the engine's creation
    }

    // Declared first so that it is destroyed last, after manager_, which is declared last.
    runtime::VirtualScheduler scheduler_;
    std::shared_ptr<RecordingProductAnalyticsClient> product_;
    // Built when the fixture is constructed, before SetUp passes it to create.
    std::shared_ptr<RecordingAppAnalyticsClient> app_ = std::make_shared<RecordingAppAnalyticsClient>();
    std::shared_ptr<AnalyticsManager> manager_;
};

TEST_F(AnalyticsEventTableTest, EveryCaseReachesBothServicesAsListed)
{
    // The size is checked before the loop, so a table that is too short or too long stops the test
    // at once.
    ASSERT_EQ(goldenTable().size(), 69u);
    std::set<AnalyticsEvent::Case> seen;
    for (const GoldenRow& row : goldenTable()) {
        SCOPED_TRACE(row.signature);
        // Collects the case of each row, so duplicates shrink the set below the row count checked
        // after the loop.
        seen.insert(row.event.eventCase());
        // Checks that the row's signature matches the labels the event itself carries, so a row
        // cannot be filed under the wrong case.
        EXPECT_EQ(signature(row.event), row.signature);
        // Both clients are cleared before each report, so the calls of earlier rows do not show up
        // in this one.
        product_->clear();
        app_->clear();
        manager_->report(row.event);
        EXPECT_EQ(product_->calls(), row.product);
        EXPECT_EQ(app_->calls(), row.app);
    }
    EXPECT_EQ(seen.size(), 69u) << "a case is missing from the table or listed twice";
}

TEST_F(AnalyticsEventTableTest, AbsentValuesTravelAsTheirStandIns)
{
    // An absent error is sent with an empty domain and code 0. The generic sentence therefore
    // reads ( error 0.) where a real domain would give, for example, (ApiError error 2.).
    const std::string emptyText = "The operation could not be completed. ( error 0.)";
    const Properties emptyError{{"error-domain", std::string("")},
                                {"error-value", "Error Domain= Code=0 \"" + emptyText + "\""},
                                {"error-text", emptyText}};
    // insert keeps a's value on a shared key, but the maps merged here share no key.
    auto merged = [](Properties a, const Properties& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    // An absent kind is sent as the text none.
    const Properties noKind{{"kind", std::string("none")}};
    struct Case {
        AnalyticsEvent event;
        ProductAnalyticsCall expected;
    };
    // Each event produces exactly one track call with no identify. An absent info in
    // recordingError is sent as the text {}, while its error still gives the sample's three
    // properties.
    const std::vector<Case> cases = {
        {AnalyticsEvent::authCredentialChanged(std::nullopt),
         ProductAnalyticsCall::track("auth-credential-changed", noKind)},
        {AnalyticsEvent::authTokenRefreshRetry(std::nullopt, std::nullopt),
         ProductAnalyticsCall::track("auth-token-refresh-retry", merged(noKind, emptyError))},
        {AnalyticsEvent::authTokenRefreshFailed(std::nullopt, std::nullopt),
         ProductAnalyticsCall::track("auth-token-refresh-failed", merged(noKind, emptyError))},
        {AnalyticsEvent::authTokenRefreshFailedForDeauth(std::nullopt, std::nullopt),
         ProductAnalyticsCall::track("auth-token-refresh-failed-for-deauth", merged(noKind, emptyError))},
        {AnalyticsEvent::authAnonymousAutologinFailed(std::nullopt),
         ProductAnalyticsCall::track("auth-anonymous-autologin-faled", emptyError)},
        {AnalyticsEvent::authAnonymousAutologinFailedForDeauth(std::nullopt),
         ProductAnalyticsCall::track("auth-anonymous-autologin-faled-for-deauth", emptyError)},
        {AnalyticsEvent::recordingError(sampleError(), std::nullopt),
         ProductAnalyticsCall::track("recording-error", withSampleError({{"info", std::string("{}")}}))},
    };
    for (const Case& c : cases) {
        // Uses the event's description as the trace, so a failing row is named in readable form.
        SCOPED_TRACE(c.event.description());
        product_->clear();
        manager_->report(c.event);
        EXPECT_EQ(product_->calls(), std::vector<ProductAnalyticsCall>{c.expected});
    }
}

TEST(AnalyticsErrorTest, GivesDomainFullDescriptionAndLocalizedText)
{
    struct Case {
        AnalyticsError error;
        Properties expected;
    };
    // With no localized text, error-text is the generic sentence naming the domain and code, and
    // error-value quotes the same sentence. A non-empty fourth field is added to error-value only,
    // as UserInfo={...} after the quoted text.
    const std::vector<Case> cases = {
        {{"ApiError", 2, "", ""},
         {{"error-domain", std::string("ApiError")},
          {"error-value",
           std::string("Error Domain=ApiError Code=2 \"The operation could not be completed. (ApiError error 2.)\"")},
          {"error-text", std::string("The operation could not be completed. (ApiError error 2.)")}}},
        {{"ApiError", -1004, "Could not connect to the server.", "system error: connection refused"},
         {{"error-domain", std::string("ApiError")},
          {"error-value",
           std::string("Error Domain=ApiError Code=-1004 \"Could not connect to the server.\" "
                       "UserInfo={system error: connection refused}")},
          {"error-text", std::string("Could not connect to the server.")}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnalyticsEngineAmplitude::errorProperties(c.error), c.expected) << c.error.domain << c.error.code;
}

TEST(AnalyticsEventTest, DescribesCaseAndPayload)
{
    struct Case {
        AnalyticsEvent event;
        std::string description;
    };
    // A double prints in its short form, such as 12.5, a bool as true or false, a text in quotes
    // and an absent error as none. A present error prints in its error-value form, with domain,
    // code and quoted text.
    const std::vector<Case> cases = {
        {AnalyticsEvent::mainWindowOpened(), "mainWindowOpened"},
        {AnalyticsEvent::screenRecordingCompleted(12.5, 80, false),
         "screenRecordingCompleted(duration: 12.5, fileSizeKb: 80, wasInterrupted: false)"},
        {AnalyticsEvent::authTokenRefreshRetry("email", std::nullopt),
         "authTokenRefreshRetry(kind: \"email\", error: none)"},
        {AnalyticsEvent::recordingError({"RecorderError", 4, "Disk full", ""}, "x"),
         "recordingError(error: Error Domain=RecorderError Code=4 \"Disk full\", info: \"x\")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.event.description(), c.description);
}

} // namespace
