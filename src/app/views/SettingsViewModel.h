#pragma once

#include "foundation/AppInfo.h"
#include "foundation/analytics/AnalyticsEvent.h"
#include "platform/loginitem/LoginItemService.h"
#include "server/account/Account.h"
#include "server/api/ApiService.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murmurix::shell {
class DependencyContainer;
class Shell;
class UserDefaults;
} // namespace murmurix::shell

namespace murmurix::app {

/// The settings window: launch at login, the beta program, the how-to page and the feedback
/// form. Main thread only.
///
/// Feedback can be sent while the text holds more than white space and no send is running; the
/// "sent" event goes out with the server's answer. A failure shows `feedbackError` and keeps the
/// text; a success raises the toast and empties the editor.
class SettingsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// QML's instance works once it has both:
    /// `SettingsViewModel { services: DependencyContainer; shell: Shell }`.
    Q_PROPERTY(murmurix::shell::DependencyContainer* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(murmurix::shell::Shell* shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool isBetaUser READ isBetaUser WRITE setIsBetaUser NOTIFY isBetaUserChanged)
    Q_PROPERTY(QString feedbackText READ feedbackText WRITE setFeedbackText NOTIFY feedbackTextChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(bool canSendFeedback READ canSendFeedback NOTIFY canSendFeedbackChanged)
    Q_PROPERTY(QString feedbackError READ feedbackError NOTIFY feedbackErrorChanged)
    Q_PROPERTY(bool showToast READ showToast WRITE setShowToast NOTIFY showToastChanged)

public:
    using Track = std::function<void(const foundation::AnalyticsEvent&)>;

    struct Services {
        shell::UserDefaults& defaults;
        loginitem::LoginItemService& loginItem;
        server::ApiServiceFeedback& api;
        /// The signed-in account (the offline placeholder before sign-in).
        std::function<server::Account()> account;
        /// The analytics user id, absent until known.
        std::function<std::optional<std::string>()> analyticsUserId;
        Track track;
    };

    /// Off switches and an empty editor until it has its services.
    explicit SettingsViewModel(QObject* parent = nullptr);
    /// Every service must outlive the view model.
    explicit SettingsViewModel(Services services, QObject* parent = nullptr);

    shell::DependencyContainer* services() const { return container_; }
    void setServices(shell::DependencyContainer* services);
    shell::Shell* shell() const { return shell_; }
    void setShell(shell::Shell* shell);

    bool launchAtLogin() const { return launchAtLogin_; }
    /// A change registers or removes the login item, then stores whether it is now enabled: a
    /// registration that did not take turns the switch back off (a change of its own).
    void setLaunchAtLogin(bool enabled);
    bool isBetaUser() const { return isBetaUser_; }
    void setIsBetaUser(bool isBetaUser);
    QString feedbackText() const { return feedbackText_; }
    void setFeedbackText(const QString& text);
    bool isSending() const { return isSending_; }
    bool canSendFeedback() const;
    QString feedbackError() const { return feedbackError_; }
    bool showToast() const { return showToast_; }
    void setShowToast(bool show);

    Q_INVOKABLE void sendFeedback();
    /// Opens the how-to page in the desktop's browser.
    Q_INVOKABLE void openHowTo();
    Q_INVOKABLE void viewOpened();
    Q_INVOKABLE void viewClosed();

    /// The six lines sent with feedback: app, OS version, device, locale, analytics user id
    /// ("-" while unknown) and the source.
    static std::string feedbackInfo(const foundation::AppInfo& app, const std::string& locale,
                                    const std::optional<std::string>& userId);
    /// Characters as a person counts them (grapheme clusters).
    static std::int64_t characterCount(const QString& text);

signals:
    void launchAtLoginChanged();
    void isBetaUserChanged();
    void feedbackTextChanged();
    void isSendingChanged();
    void canSendFeedbackChanged();
    void feedbackErrorChanged();
    void showToastChanged();
    void servicesChanged();
    void shellChanged();

private:
    void start(Services services);
    /// Starts on the container and the shell once both are there.
    void startFromQml();

    void setIsSending(bool sending);
    void setFeedbackError(QString error);

    shell::DependencyContainer* container_ = nullptr;
    shell::Shell* shell_ = nullptr;
    std::unique_ptr<loginitem::LoginItemService> ownLoginItem_;
    std::optional<Services> services_;
    bool launchAtLogin_ = false;
    bool isBetaUser_ = false;
    QString feedbackText_;
    bool isSending_ = false;
    QString feedbackError_;
    bool showToast_ = false;
};

} // namespace murmurix::app
