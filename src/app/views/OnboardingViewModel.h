#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace murmurix::shell {
class AppStateManager;
class Shell;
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
    QML_ELEMENT
    /// Where QML's instance takes its objects from: `OnboardingViewModel { shell: Shell }`.
    Q_PROPERTY(murmurix::shell::Shell* shell READ shell WRITE setShell NOTIFY shellChanged)
    /// "login" or "permission"; "login" for a missing or unknown stored value.
    Q_PROPERTY(QString currentStep READ currentStep WRITE setCurrentStep NOTIFY currentStepChanged)

public:
    static inline const QString login = QStringLiteral("login");
    static inline const QString permission = QStringLiteral("permission");

    /// Shows the login step and changes nothing until it has its objects.
    explicit OnboardingViewModel(QObject* parent = nullptr);
    /// Every argument must outlive the view model.
    OnboardingViewModel(shell::UserDefaults& defaults, audio::PermissionManager& permissions,
                        shell::AppStateManager& appState, QObject* parent = nullptr);

    shell::Shell* shell() const { return shell_; }
    /// Takes the user defaults, the permission manager and the app state of `shell`, once.
    void setShell(shell::Shell* shell);

    QString currentStep() const { return currentStep_; }
    void setCurrentStep(const QString& step);

    /// The sign-in is done: onboarding is complete when both captures are allowed, otherwise
    /// the window moves on to the permission step.
    Q_INVOKABLE void loginSucceeded();

signals:
    void currentStepChanged();
    void shellChanged();

private:
    void attach(shell::UserDefaults& defaults, audio::PermissionManager* permissions, shell::AppStateManager& appState);
    void readStep();

    shell::Shell* shell_ = nullptr;
    shell::UserDefaults* defaults_ = nullptr;
    audio::PermissionManager* permissions_ = nullptr;
    shell::AppStateManager* appState_ = nullptr;
    QString currentStep_ = login;
};

} // namespace murmurix::app
