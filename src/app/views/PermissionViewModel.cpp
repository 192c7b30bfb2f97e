/*
 * Implements the permission screen's view model over a Services bundle: the permission manager,
 * capture permissions, optional system audio access, app state, an analytics callback and a
 * settings opener. start stores the bundle and forwards the manager's three change signals to
 * statusesChanged, which drives the status properties. Every action does nothing until services
 * exist. Each then tracks an analytics event and asks the platform. Request results go back to the
 * permission manager, whose signals refresh the statuses. Continuing completes onboarding only
 * when no permission is missing.
 */
#include "app/views/PermissionViewModel.h"

#include "app/shell/AppStateManager.h"
#include "app/shell/Shell.h"
#include "app/ui/SystemSettings.h"
#include "foundation/analytics/AnalyticsManager.h"
#include "audio/PermissionManager.h"
#include "platform/tcc/CapturePermissions.h"
#include "platform/tcc/SystemAudioAccess.h"

namespace murmurix::app {

using foundation::AnalyticsEvent;

PermissionViewModel::PermissionViewModel(QObject* parent) : QObject(parent) {}

PermissionViewModel::PermissionViewModel(Services services, QObject* parent) : QObject(parent)
{
    start(std::move(services));
}

void PermissionViewModel::setShell(shell::Shell* shell)
{
    if (shell_ || !shell) {
        return;
    }
    shell_ = shell;
    const shell::CapturePermissionObjects& objects = shell->capturePermissions();
    // Without a manager or capture permissions the view model stays idle. The shell is still
    // stored, so later setShell calls are ignored.
    if (objects.manager && objects.permissions) {
        start(Services{*objects.manager, *objects.permissions, objects.systemAudioAccess, *shell->appState(),
                       [](const AnalyticsEvent& event) { foundation::AnalyticsManager::track(event); },
                       [] { ui::openSystemSettings(); }});
    }
    emit shellChanged();
}

void PermissionViewModel::start(Services services)
{
    // Whether services_ holds a value is what every getter and action checks.
    services_.emplace(std::move(services));
    audio::PermissionManager* manager = &services_->permissionManager;
    connect(manager, &audio::PermissionManager::micStatusChanged, this, &PermissionViewModel::statusesChanged);
    connect(manager, &audio::PermissionManager::systemStatusChanged, this, &PermissionViewModel::statusesChanged);
    connect(manager, &audio::PermissionManager::soundServerRunningChanged, this, &PermissionViewModel::statusesChanged);
    // Emitted once so QML rereads the real statuses instead of the idle defaults.
    emit statusesChanged();
}

QString PermissionViewModel::micStatus() const
{
    // While idle the status reads as the raw value of unknown.
    const auto status = services_ ? services_->permissionManager.micStatus() : audio::PermissionManager::Status::unknown;
    return QString::fromUtf8(audio::PermissionManager::rawValue(status));
}

QString PermissionViewModel::systemStatus() const
{
    const auto status =
        services_ ? services_->permissionManager.systemStatus() : audio::PermissionManager::Status::unknown;
    return QString::fromUtf8(audio::PermissionManager::rawValue(status));
}

bool PermissionViewModel::canContinue() const
{
    // While idle, continuing is never allowed.
    return services_ && !services_->permissionManager.isMissingPermission();
}

bool PermissionViewModel::soundServerRunning() const
{
    // While idle this reports true, unlike the other getters' idle values.
    return !services_ || services_->permissionManager.soundServerRunning();
}

void PermissionViewModel::viewOpened()
{
    if (!services_) {
        return;
    }
    services_->track(AnalyticsEvent::permissionViewOpened());
}

void PermissionViewModel::requestMicrophone()
{
    if (!services_) {
        return;
    }
    services_->track(AnalyticsEvent::microphonePermissionRequested());
    audio::PermissionManager* manager = &services_->permissionManager;
    // The callback captures the manager rather than this, so the result goes straight to the
    // manager, which emits the status change.
    services_->capturePermissions.requestMicrophoneAccess(
        [manager](bool granted) { manager->microphoneRequestCompleted(granted); });
}

void PermissionViewModel::requestSystemAudio()
{
    if (!services_) {
        return;
    }
    services_->track(AnalyticsEvent::systemAudioPermissionRequested());
    // Without system audio access the request is still tracked, but nothing is asked.
    if (!services_->systemAudioAccess) {
        return;
    }
    audio::PermissionManager* manager = &services_->permissionManager;
    services_->systemAudioAccess->requestSystemAudioAccess(
        [manager](bool granted) { manager->systemAudioRequestCompleted(granted); });
}

void PermissionViewModel::openSystemSettings(const QString& from)
{
    if (!services_) {
        return;
    }
    // `from` is passed into the analytics event to name where the settings were opened from.
    services_->track(AnalyticsEvent::systemSettingsOpened(from.toStdString()));
    services_->openSoundSettings();
}

void PermissionViewModel::continueTapped()
{
    // canContinue also covers the idle state, so services_ is set past this point.
    if (!canContinue()) {
        return;
    }
    services_->track(AnalyticsEvent::onboardingContinueButtonClicked());
    // The completion event is tracked only after the app state has been marked complete.
    services_->appState.setHasCompletedOnboarding(true);
    services_->track(AnalyticsEvent::onboardingCompleted());
}

} // namespace murmurix::app
