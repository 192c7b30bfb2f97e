/*
 * Mirrors the stored onboarding flag. The constructor reads it once, setters write only to the
 * user defaults, and the defaults' changed handler is the one place that refreshes the cached
 * value and emits the signal.
 */
#include "app/shell/AppStateManager.h"

#include "app/shell/UserDefaults.h"

namespace murmurix::shell {

AppStateManager::AppStateManager(UserDefaults& defaults, QObject* parent)
    : QObject(parent), defaults_(defaults), hasCompletedOnboarding_(defaults.boolValue(UserDefaults::hasCompletedOnboarding))
{
    // Own assignments come back through here too: one path for every write, ours or another's.
    connect(&defaults_, &UserDefaults::changed, this, [this](const QString& key) {
        // Changes to any other key leave the cached flag and the signal alone.
        if (key != UserDefaults::hasCompletedOnboarding)
            return;
        hasCompletedOnboarding_ = defaults_.boolValue(key);
        emit hasCompletedOnboardingChanged(hasCompletedOnboarding_);
    });
}

void AppStateManager::setHasCompletedOnboarding(bool completed)
{
    defaults_.setValue(UserDefaults::hasCompletedOnboarding, completed);
}

void AppStateManager::resetOnboarding()
{
    // The step is reset before the flag is cleared, so a reaction to the flag's change can find
    // the step already at "login".
    defaults_.setValue(UserDefaults::landingStep, QStringLiteral("login"));
    setHasCompletedOnboarding(false);
}

} // namespace murmurix::shell
