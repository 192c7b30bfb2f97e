#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace murmurix::shell {
class DependencyContainer;
class Shell;
} // namespace murmurix::shell

namespace murmurix::views {

/// The profile card over the main window: the account's e-mail, "Settings" and "Log out". The
/// windows it leads to are the shell's window manager's.
///
/// Main thread only.
class ProfileMenuViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murmurix::shell::DependencyContainer* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(murmurix::shell::Shell* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(QString email READ email NOTIFY changed)

public:
    explicit ProfileMenuViewModel(QObject* parent = nullptr);

    shell::DependencyContainer* services() const { return services_; }
    void setServices(shell::DependencyContainer* services);
    shell::Shell* shell() const { return shell_; }
    void setShell(shell::Shell* shell);

    /// The account's e-mail, or the empty text before the account is known or without one.
    QString email() const;

    /// The card came into view or left it.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();
    /// "Settings": reports it, then shows and activates the settings window.
    Q_INVOKABLE void settingsTapped();
    /// "Log out": stops a running recording (so it is kept for the next sign-in), logs out, and
    /// once that is done reports it, stores "login" as the onboarding step and returns to the
    /// onboarding window. Runs to its end even when the card goes away meanwhile.
    Q_INVOKABLE void logOut();

signals:
    void servicesChanged();
    void shellChanged();
    void changed();

private:
    QCoro::Task<void> runLogOut();

    shell::DependencyContainer* services_ = nullptr;
    QPointer<shell::Shell> shell_;
};

} // namespace murmurix::views
