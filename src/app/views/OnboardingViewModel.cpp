/*
 * Keeps the onboarding step in step with the user defaults. attach stores the objects, reads the
 * step and listens for later writes of landingStep. Writes made by setCurrentStep or by other code
 * come back through readStep. loginSucceeded either completes onboarding or stores the permission
 * step.
 */
#include "app/views/OnboardingViewModel.h"

#include "app/shell/AppStateManager.h"
#include "app/shell/Shell.h"
#include "app/shell/UserDefaults.h"
#include "audio/PermissionManager.h"

namespace murmurix::app {

OnboardingViewModel::OnboardingViewModel(QObject* parent) : QObject(parent) {}

OnboardingViewModel::OnboardingViewModel(shell::UserDefaults& defaults, audio::PermissionManager& permissions,
                                         shell::AppStateManager& appState, QObject* parent)
    : QObject(parent)
{
    attach(defaults, &permissions, appState);
}

void OnboardingViewModel::setShell(shell::Shell* shell)
{
    // The shell is taken once; null and later shells are ignored.
    if (shell_ || !shell) {
        return;
    }
    shell_ = shell;
    // The permission manager goes in as a pointer and may be null, in which case loginSucceeded
    // always goes to the permission step.
    attach(shell->userDefaults(), shell->capturePermissions().manager, *shell->appState());
    emit shellChanged();
}

void OnboardingViewModel::attach(shell::UserDefaults& defaults, audio::PermissionManager* permissions,
                                 shell::AppStateManager& appState)
{
    defaults_ = &defaults;
    permissions_ = permissions;
    appState_ = &appState;
    // The step is read before connecting, so the stored value shows at once.
    readStep();
    connect(defaults_, &shell::UserDefaults::changed, this, [this](const QString& key) {
        if (key == shell::UserDefaults::landingStep) {
            readStep();
        }
    });
}

void OnboardingViewModel::setCurrentStep(const QString& step)
{
    if (defaults_) {
        // currentStep_ is not set here; it follows through the connection made in attach. Before
        // attach nothing is stored.
        defaults_->setValue(shell::UserDefaults::landingStep, step);
    }
}

void OnboardingViewModel::loginSucceeded()
{
    using Status = audio::PermissionManager::Status;
    if (!appState_) {
        return;
    }
    // Both statuses must be authorized. Anything else, or no permission manager, leads to the
    // permission step.
    if (permissions_ && permissions_->micStatus() == Status::authorized &&
        permissions_->systemStatus() == Status::authorized) {
        appState_->setHasCompletedOnboarding(true);
    } else {
        setCurrentStep(permission);
    }
}

void OnboardingViewModel::readStep()
{
    const QString stored = defaults_->value(shell::UserDefaults::landingStep).toString();
    // Example: a stored "permission" gives permission, while "login", a missing value or "other"
    // all give login.
    const QString step = stored == permission ? permission : login;
    if (step != currentStep_) {
        currentStep_ = step;
        emit currentStepChanged();
    }
}

} // namespace murmurix::app
