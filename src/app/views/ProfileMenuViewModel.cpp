/*
 * Model behind the profile card. It forwards taps to the container's account manager, recorder and
 * analytics, and to the shell's window manager. setServices binds only once and relays the account
 * manager's accountChanged as changed, so email is read again. The shell can be replaced at any
 * time. Log out runs as a coroutine that holds on to the container and the shell, not to the card.
 */
#include "app/views/ProfileMenuViewModel.h"

#include "app/shell/DependencyContainer.h"
#include "app/shell/Shell.h"
#include "app/shell/UserDefaults.h"
#include "app/shell/WindowManager.h"
#include "audio/AudioRecorder.h"
#include "foundation/analytics/AnalyticsEvent.h"
#include "server/account/AccountManager.h"

namespace murmurix::views {

using foundation::AnalyticsEvent;

ProfileMenuViewModel::ProfileMenuViewModel(QObject* parent) : QObject(parent) {}

void ProfileMenuViewModel::setServices(shell::DependencyContainer* services)
{
    // A second container or a null one is ignored, so the connection below is made at most once.
    if (services_ || !services)
        return;
    services_ = services;
    connect(&services_->accountManager(), &server::AccountManager::accountChanged, this,
            &ProfileMenuViewModel::changed);
    emit servicesChanged();
    emit changed();
}

void ProfileMenuViewModel::setShell(shell::Shell* shell)
{
    if (shell_ == shell)
        return;
    shell_ = shell;
    emit shellChanged();
}

QString ProfileMenuViewModel::email() const
{
    if (!services_)
        return {};
    return QString::fromStdString(services_->accountManager().account().email.value_or(""));
}

void ProfileMenuViewModel::appeared()
{
    if (services_)
        services_->track(AnalyticsEvent::screenRecordingProfileMenuOpened());
}

void ProfileMenuViewModel::disappeared()
{
    if (services_)
        services_->track(AnalyticsEvent::screenRecordingProfileMenuClosed());
}

void ProfileMenuViewModel::settingsTapped()
{
    if (!services_)
        return;
    services_->track(AnalyticsEvent::screenRecordingProfileMenuSettingsClicked());
    // The click is reported even when there is no window manager to show the window.
    if (shell_ && shell_->windowManager())
        shell_->windowManager()->showWindow(shell::WindowType::settings, true);
}

void ProfileMenuViewModel::logOut()
{
    // Without a shell there are no user defaults to reset, so nothing happens at all. The returned
    // task is not awaited.
    if (services_ && shell_)
        runLogOut();
}

QCoro::Task<void> ProfileMenuViewModel::runLogOut()
{
    // The container and the shell live as long as the application; the card may not.
    shell::DependencyContainer& services = *services_;
    shell::Shell& shell = *shell_;
    audio::AudioRecorder& recorder = services.audioRecorder();
    if (recorder.isRecording())
        recorder.stopRecording();
    // After this suspension the code reads only the locals above and never a member.
    co_await services.accountManager().logOut();
    services.track(AnalyticsEvent::screenRecordingProfileMenuLogoutClicked());
    shell.userDefaults().setValue(QStringLiteral("landingStep"), QStringLiteral("login"));
    if (shell::WindowManager* windows = shell.windowManager())
        windows->transitionToOnboarding();
}

} // namespace murmurix::views
