#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace murmurix::shell {

class UserDefaults;

/// Whether onboarding is complete, kept in the user defaults under "hasCompletedOnboarding".
/// The application has one, shared by the window manager and every view, and it follows the
/// stored value whoever writes it. Main thread.
class AppStateManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application has one AppStateManager: Shell.appState")
    Q_PROPERTY(bool hasCompletedOnboarding READ hasCompletedOnboarding WRITE setHasCompletedOnboarding NOTIFY hasCompletedOnboardingChanged)

public:
    /// Starts with the stored value (false when absent); writes nothing. `defaults` must outlive it.
    explicit AppStateManager(UserDefaults& defaults, QObject* parent = nullptr);

    bool hasCompletedOnboarding() const { return hasCompletedOnboarding_; }
    /// Stores the value and emits hasCompletedOnboardingChanged, also when it is unchanged.
    void setHasCompletedOnboarding(bool completed);

    /// Sets the onboarding step back to "login", then onboarding to not complete.
    Q_INVOKABLE void resetOnboarding();

signals:
    void hasCompletedOnboardingChanged(bool completed);

private:
    UserDefaults& defaults_;
    bool hasCompletedOnboarding_;
};

} // namespace murmurix::shell
