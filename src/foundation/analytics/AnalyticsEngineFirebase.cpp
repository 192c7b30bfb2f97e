/*
 * Forwards analytics events to an app-analytics client. A userIdObtained event sets the client's
 * user id, debugContentTextWasResetDuringEdit records a fixed non-fatal error, and a fixed set of
 * cases is logged under an underscore-separated name, while every other case is dropped. The
 * constructor configures the client before any track() can run. It also schedules a one-shot read
 * of the app-instance id, which comes back into the analytics system as a firebaseAttributed event
 * through the Reporter.
 */
#include "foundation/analytics/AnalyticsEngineFirebase.h"

namespace murmurix::foundation {

using Case = AnalyticsEvent::Case;

AnalyticsEngineFirebase::AnalyticsEngineFirebase(std::shared_ptr<analytics::AppAnalyticsClient> client,
                                                 runtime::Scheduler& scheduler, Reporter report)
    : client_(std::move(client))
{
    client_->configure();
    // The lambda copies the shared_ptr, so the client stays alive for the delayed call even if
    // this engine is destroyed first.
    scheduler.after(runtime::Milliseconds(2000), [client = client_, report = std::move(report)] {
        // If there is no id after 2000 ms, no firebaseAttributed event is sent, and nothing
        // retries.
        if (std::optional<std::string> id = client->appInstanceId())
            report(AnalyticsEvent::firebaseAttributed(*id));
    });
}

void AnalyticsEngineFirebase::track(const AnalyticsEvent& event)
{
    // std::get throws bad_variant_access if "userId" is not a string, and value() throws
    // out_of_range if the label is missing. The early returns keep both special cases out of the
    // name lookup.
    if (event.eventCase() == Case::userIdObtained) {
        client_->setUserId(std::get<std::string>(event.value("userId")));
        return;
    }
    if (event.eventCase() == Case::debugContentTextWasResetDuringEdit) {
        // All three values are constants, so every occurrence is recorded identically.
        client_->recordError({"ContentTextWasResetDuringEdit", 1, "ContentTextWasResetDuringEdit1"});
        return;
    }
    // Only the name is logged. Payload values such as timeToStart or fileId are not passed on.
    if (std::optional<std::string> name = eventName(event.eventCase()))
        client_->logEvent(*name);
}

std::optional<std::string> AnalyticsEngineFirebase::eventName(Case eventCase)
{
    // Any case not listed falls to default and gets no name, so adding an enumerator does not make
    // this service log it.
    switch (eventCase) {
    case Case::screenRecordingStarted:
        return "screen_recording_started";
    case Case::screenRecordingCompleted:
        return "screen_recording_completed";
    case Case::screenRecordingDiscarded:
        return "screen_recording_discarded";
    case Case::screenRecordingUploadQueueShown:
        return "screen_recording_upload_queue_shown";
    case Case::screenRecordingUploadStarted:
        return "screen_recording_upload_started";
    case Case::screenRecordingUploadCompleted:
        return "screen_recording_upload_completed";
    case Case::screenRecordingUploadFailed:
        return "screen_recording_upload_failed";
    case Case::settingsWindowAutoStartToggled:
        return "settings_window_auto_start_toggled";
    case Case::settingsWindowBetaToggleChanged:
        return "settings_window_beta_toggle_changed";
    case Case::settingsWindowFeedbackSent:
        return "settings_window_feedback_sent";
    case Case::screenRecordingProfileMenuOpened:
        return "screen_recording_profile_menu_opened";
    case Case::screenRecordingProfileMenuClosed:
        return "screen_recording_profile_menu_closed";
    case Case::screenRecordingProfileMenuSettingsClicked:
        return "screen_recording_profile_menu_settings_clicked";
    case Case::screenRecordingProfileMenuLogoutClicked:
        return "screen_recording_profile_menu_logout_clicked";
    case Case::screenRecordingUploadQueueHidden:
        return "screen_recording_upload_queue_hidden";
    case Case::settingsWindowOpened:
        return "settings_window_opened";
    case Case::settingsWindowClosed:
        return "settings_window_closed";
    case Case::settingsWindowHowToUseClicked:
        return "settings_window_how_to_use_clicked";
    case Case::permissionViewOpened:
        return "permission_view_opened";
    case Case::microphonePermissionGranted:
        return "microphone_permission_granted";
    case Case::systemAudioPermissionGranted:
        return "system_audio_permission_granted";
    case Case::onboardingCompleted:
        return "onboarding_completed";
    default:
        return std::nullopt;
    }
}

} // namespace murmurix::foundation
