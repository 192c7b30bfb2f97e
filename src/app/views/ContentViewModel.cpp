/*
 * Implements the main window's view model. QML hands it the dependency container, the app state
 * and the shell, and it derives the profile initial and the menu flag from them. Once the window
 * appears, it connects to the account and auth managers. It reacts to a logged-out account or a
 * deauthorized auth status, stopping any running recording first. A deauthorized status while a
 * stored sign-in is still awaited leads to the login step; otherwise the account is logged out.
 * setServices must come before appeared, because appeared does nothing without the container and
 * the handlers then use services_ unchecked.
 */
#include "app/views/ContentViewModel.h"

#include "app/shell/AppStateManager.h"
#include "app/shell/DependencyContainer.h"
#include "app/shell/Shell.h"
#include "app/shell/UserDefaults.h"
#include "app/shell/WindowManager.h"
#include "audio/AudioRecorder.h"
#include "foundation/analytics/AnalyticsEvent.h"
#include "server/account/AccountManager.h"
#include "server/auth/AuthManager.h"

namespace murmurix::views {

using foundation::AnalyticsEvent;

ContentViewModel::ContentViewModel(QObject* parent) : QObject(parent) {}

void ContentViewModel::setServices(shell::DependencyContainer* services)
{
    // The container is taken only once. Later assignments, including null, are ignored, so the
    // accountChanged connection is made a single time.
    if (services_ || !services)
        return;
    services_ = services;
    // accountChanged re-emits changed, so QML rereads profileInitial when the account's e-mail
    // changes.
    connect(&services_->accountManager(), &server::AccountManager::accountChanged, this, &ContentViewModel::changed);
    emit servicesChanged();
    emit changed();
}

void ContentViewModel::setAppState(shell::AppStateManager* appState)
{
    if (appState_ == appState)
        return;
    appState_ = appState;
    emit appStateChanged();
}

void ContentViewModel::setShell(shell::Shell* shell)
{
    if (shell_ == shell)
        return;
    shell_ = shell;
    emit shellChanged();
}

QString ContentViewModel::initialOf(const std::optional<std::string>& email)
{
    const QString text = QString::fromStdString(email.value_or(""));
    if (text.isEmpty())
        return QStringLiteral("A");
    // One character, also when it lies outside the basic plane.
    const qsizetype length = text.front().isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(length).toUpper();
}

QString ContentViewModel::profileInitial() const
{
    // Without a container there is no e-mail, so the initial falls back to "A".
    return initialOf(services_ ? services_->accountManager().account().email : std::nullopt);
}

void ContentViewModel::setShowMenu(bool show)
{
    if (showMenu_ == show)
        return;
    showMenu_ = show;
    emit changed();
}

void ContentViewModel::appeared()
{
    if (!services_)
        return;
    services_->track(AnalyticsEvent::mainWindowOpened());
    // following_ keeps repeated appearances from connecting the handlers again, while each
    // appearance is still tracked.
    if (following_)
        return;
    following_ = true;
    connect(&services_->accountManager(), &server::AccountManager::isLoggedOutChanged, this,
            &ContentViewModel::loggedOutChanged);
    connect(&services_->authManager(), &server::AuthManager::statusChanged, this, &ContentViewModel::authStatusChanged);
    // Both handlers run once right away, so a state that was already logged out or deauthorized
    // before the window appeared is acted on, not only later changes.
    loggedOutChanged();
    authStatusChanged();
}

void ContentViewModel::disappeared()
{
    if (services_)
        services_->track(AnalyticsEvent::mainWindowClosed());
}

void ContentViewModel::loggedOutChanged()
{
    // Reached only through connections made in appeared, which requires services_, so the pointer
    // is not checked here.
    if (!services_->accountManager().isLoggedOut())
        return;
    stopRecording();
    if (appState_)
        appState_->resetOnboarding();
}

void ContentViewModel::authStatusChanged()
{
    const server::AuthManager& auth = services_->authManager();
    // Any auth status other than deauthorized is ignored.
    if (auth.status().kind() != server::AuthStatus::Case::deauthorized)
        return;
    stopRecording();
    // While the stored sign-in is still awaited, deauthorization is treated as temporary: the
    // login screen is shown instead of logging the account out.
    if (auth.isAwaitingStoredSignIn())
        showLogin();
    else
        logOut();
}

void ContentViewModel::showLogin()
{
    // Not a log-out: the onboarding stays complete, so the login screen gives way once the
    // stored sign-in can be read, and the next start comes back here. Meanwhile a new sign-in
    // by QR code is the way on should the keyring never answer.
    if (!shell_)
        return;
    // An OnboardingViewModel attached to the same shell follows this key and switches to its login
    // step.
    shell_->userDefaults().setValue(shell::UserDefaults::landingStep, QStringLiteral("login"));
    // Without a window manager only the stored step changes.
    if (shell::WindowManager* windows = shell_->windowManager())
        windows->transitionToOnboarding();
}

void ContentViewModel::stopRecording()
{
    audio::AudioRecorder& recorder = services_->audioRecorder();
    if (recorder.isRecording())
        recorder.stopRecording();
}

QCoro::Task<void> ContentViewModel::logOut()
{
    // The account manager outlives this window: the log-out completes when the window goes.
    server::AccountManager& accounts = services_->accountManager();
    // authStatusChanged does not await this task. Only the manager reference taken before the
    // suspension is used, so nothing of this object is touched after it resumes.
    co_await accounts.logOut();
}

} // namespace murmurix::views
