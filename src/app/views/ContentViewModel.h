#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

namespace murmurix::shell {
class AppStateManager;
class DependencyContainer;
class Shell;
} // namespace murmurix::shell

namespace murmurix::views {

/// The main window's root: the profile button with the account's initial, the profile menu
/// shown over the content, the window's coming and going, and a lost sign-in: when the auth
/// manager is deauthorized the account is logged out, and when the account manager reports the
/// user logged out the onboarding state is reset. A device that shows as signed out only until
/// the keyring can be read is not logged out: the login screen shows meanwhile and the stored
/// onboarding state stays. A recording that runs at that moment is stopped first, so it is kept
/// (and queued for the next sign-in) rather than running on unseen.
///
/// Main thread only.
class ContentViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murmurix::shell::DependencyContainer* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(murmurix::shell::AppStateManager* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    /// Where the login screen is asked for: `shell: Shell`.
    Q_PROPERTY(murmurix::shell::Shell* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(QString profileInitial READ profileInitial NOTIFY changed)
    Q_PROPERTY(bool showMenu READ showMenu WRITE setShowMenu NOTIFY changed)

public:
    explicit ContentViewModel(QObject* parent = nullptr);

    shell::DependencyContainer* services() const { return services_; }
    void setServices(shell::DependencyContainer* services);
    shell::AppStateManager* appState() const { return appState_; }
    void setAppState(shell::AppStateManager* appState);
    shell::Shell* shell() const { return shell_; }
    void setShell(shell::Shell* shell);

    /// The e-mail's first character upper-cased, or "A" without an e-mail.
    QString profileInitial() const;
    static QString initialOf(const std::optional<std::string>& email);

    bool showMenu() const { return showMenu_; }
    void setShowMenu(bool show);
    /// The profile button.
    Q_INVOKABLE void toggleMenu() { setShowMenu(!showMenu_); }

    /// The window came into view: reports it, then follows the sign-in from its current state.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

signals:
    void servicesChanged();
    void appStateChanged();
    void shellChanged();
    void changed();

private:
    void loggedOutChanged();
    void authStatusChanged();
    void stopRecording();
    void showLogin();
    QCoro::Task<void> logOut();

    shell::DependencyContainer* services_ = nullptr;
    QPointer<shell::AppStateManager> appState_;
    QPointer<shell::Shell> shell_;
    bool following_ = false;
    bool showMenu_ = false;
};

} // namespace murmurix::views
