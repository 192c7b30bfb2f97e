#pragma once

#include "foundation/analytics/AnalyticsEvent.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace murmurix::shell {
class AppStateManager;
class Shell;
} // namespace murmurix::shell
namespace murmurix::tcc {
class CapturePermissions;
class SystemAudioAccess;
} // namespace murmurix::tcc
namespace murmurix::audio {
class PermissionManager;
}

namespace murmurix::app {

/// The permission step of onboarding: one row per capture with its status, the requests, the
/// way to the desktop's sound settings, and Continue once both are allowed. Main thread only.
class PermissionViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// Where QML's instance takes its objects from: `PermissionViewModel { shell: Shell }`.
    Q_PROPERTY(murmurix::shell::Shell* shell READ shell WRITE setShell NOTIFY shellChanged)
    /// "unknown", "denied" or "authorized".
    Q_PROPERTY(QString micStatus READ micStatus NOTIFY statusesChanged)
    Q_PROPERTY(QString systemStatus READ systemStatus NOTIFY statusesChanged)
    Q_PROPERTY(bool canContinue READ canContinue NOTIFY statusesChanged)
    /// False when the sound server did not answer: the rows say so instead of offering requests.
    Q_PROPERTY(bool soundServerRunning READ soundServerRunning NOTIFY statusesChanged)

public:
    using Track = std::function<void(const foundation::AnalyticsEvent&)>;

    struct Services {
        audio::PermissionManager& permissionManager;
        tcc::CapturePermissions& capturePermissions;
        /// Null where the platform offers no system-audio request.
        tcc::SystemAudioAccess* systemAudioAccess;
        shell::AppStateManager& appState;
        Track track;
        std::function<void()> openSoundSettings;
    };

    /// Shows both statuses unknown and does nothing until it has its services.
    explicit PermissionViewModel(QObject* parent = nullptr);
    /// The manager, the permissions and the app state must outlive every request's answer.
    explicit PermissionViewModel(Services services, QObject* parent = nullptr);

    shell::Shell* shell() const { return shell_; }
    /// Takes the capture permissions and the app state of `shell`, with analytics and the
    /// desktop's sound settings; once.
    void setShell(shell::Shell* shell);

    QString micStatus() const;
    QString systemStatus() const;
    bool canContinue() const;
    bool soundServerRunning() const;

    Q_INVOKABLE void viewOpened();
    Q_INVOKABLE void requestMicrophone();
    Q_INVOKABLE void requestSystemAudio();
    /// `from` is "microphone" or "system_audio": the row whose button was used.
    Q_INVOKABLE void openSystemSettings(const QString& from);
    /// Completes onboarding; nothing while a permission is missing.
    Q_INVOKABLE void continueTapped();

signals:
    void statusesChanged();
    void shellChanged();

private:
    void start(Services services);

    shell::Shell* shell_ = nullptr;
    std::optional<Services> services_;
};

} // namespace murmurix::app
