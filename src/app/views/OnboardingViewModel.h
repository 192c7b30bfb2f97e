#pragma once

#include <QObject>
#include <QString>

namespace murmurix::shell {
class AppStateManager;
class UserDefaults;
} // namespace murmurix::shell

namespace murmurix::audio {
class PermissionManager;
}

namespace murmurix::app {

/// The onboarding window's step, kept in the user defaults under "landingStep" and followed
/// live whoever writes it, and what the login screen does once the user is signed in.
/// Main thread only.
class OnboardingViewModel : public QObject {
    Q_OBJECT
    /// "login" or "permission"; "login" for a missing or unknown stored value.
    Q_PROPERTY(QString currentStep READ currentStep WRITE setCurrentStep NOTIFY currentStepChanged)

public:
    static inline const QString login = QStringLiteral("login");
    static inline const QString permission = QStringLiteral("permission");

    /// Every argument must outlive the view model.
    OnboardingViewModel(shell::UserDefaults& defaults, audio::PermissionManager& permissions,
                        shell::AppStateManager& appState, QObject* parent = nullptr);

    QString currentStep() const { return currentStep_; }
    void setCurrentStep(const QString& step);

    /// The sign-in is done: onboarding is complete when both captures are allowed, otherwise
    /// the window moves on to the permission step.
    Q_INVOKABLE void loginSucceeded();

signals:
    void currentStepChanged();

private:
    void readStep();

    shell::UserDefaults& defaults_;
    audio::PermissionManager& permissions_;
    shell::AppStateManager& appState_;
    QString currentStep_;
};

} // namespace murmurix::app
