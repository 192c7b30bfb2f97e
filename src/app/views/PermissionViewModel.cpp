#include "app/views/PermissionViewModel.h"

#include "app/shell/AppStateManager.h"
#include "audio/PermissionManager.h"
#include "platform/tcc/CapturePermissions.h"
#include "platform/tcc/SystemAudioAccess.h"

namespace murmurix::app {

using foundation::AnalyticsEvent;

PermissionViewModel::PermissionViewModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services))
{
    audio::PermissionManager* manager = &services_.permissionManager;
    connect(manager, &audio::PermissionManager::micStatusChanged, this, &PermissionViewModel::statusesChanged);
    connect(manager, &audio::PermissionManager::systemStatusChanged, this, &PermissionViewModel::statusesChanged);
}

QString PermissionViewModel::micStatus() const
{
    return QString::fromUtf8(audio::PermissionManager::rawValue(services_.permissionManager.micStatus()));
}

QString PermissionViewModel::systemStatus() const
{
    return QString::fromUtf8(audio::PermissionManager::rawValue(services_.permissionManager.systemStatus()));
}

bool PermissionViewModel::canContinue() const
{
    return !services_.permissionManager.isMissingPermission();
}

void PermissionViewModel::viewOpened()
{
    services_.track(AnalyticsEvent::permissionViewOpened());
}

void PermissionViewModel::requestMicrophone()
{
    services_.track(AnalyticsEvent::microphonePermissionRequested());
    audio::PermissionManager* manager = &services_.permissionManager;
    services_.capturePermissions.requestMicrophoneAccess(
        [manager](bool granted) { manager->microphoneRequestCompleted(granted); });
}

void PermissionViewModel::requestSystemAudio()
{
    services_.track(AnalyticsEvent::systemAudioPermissionRequested());
    if (!services_.systemAudioAccess) {
        return;
    }
    audio::PermissionManager* manager = &services_.permissionManager;
    services_.systemAudioAccess->requestSystemAudioAccess(
        [manager](bool granted) { manager->systemAudioRequestCompleted(granted); });
}

void PermissionViewModel::openSystemSettings(const QString& from)
{
    services_.track(AnalyticsEvent::systemSettingsOpened(from.toStdString()));
    services_.openSoundSettings();
}

void PermissionViewModel::continueTapped()
{
    if (!canContinue()) {
        return;
    }
    services_.track(AnalyticsEvent::onboardingContinueButtonClicked());
    services_.appState.setHasCompletedOnboarding(true);
    services_.track(AnalyticsEvent::onboardingCompleted());
}

} // namespace murmurix::app
