#pragma once

#include "app/shell/AppStateManager.h"
#include "app/shell/WindowManager.h"
#include "platform/runtime/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace murmurix::audio {
class PermissionManager;
}
namespace murmurix::tcc {
class CapturePermissions;
class SystemAudioAccess;
} // namespace murmurix::tcc

namespace murmurix::shell {

class UserDefaults;

/// The capture permissions the onboarding screens show and ask for.
struct CapturePermissionObjects {
    audio::PermissionManager* manager = nullptr;
    tcc::CapturePermissions* permissions = nullptr;
    /// Null where the platform offers no system-audio request.
    tcc::SystemAudioAccess* systemAudioAccess = nullptr;
};

/// The shell's objects as QML sees them: `Shell.appState`, `Shell.windowManager`. Made once by the application (or a
/// test) and attached to each QML engine it uses; the engine does not own it. Main thread.
///
/// It is also the main window's close control that the services are given: they may be made
/// before the window manager is (its first window may need them), so the shell passes the
/// control on to whichever window manager it has by then.
class Shell : public QObject, public audio::MainWindowCloseControl {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(murmurix::shell::AppStateManager* appState READ appState CONSTANT)
    Q_PROPERTY(murmurix::shell::WindowManager* windowManager READ windowManager NOTIFY windowManagerChanged)

public:
    /// Every argument must outlive the shell.
    Shell(UserDefaults& defaults, AppStateManager& appState, runtime::Scheduler& scheduler, QObject* parent = nullptr);

    /// Makes this the engine's Shell singleton and `scheduler` the clock of its ScheduledTimers.
    /// Call before the engine loads anything.
    void attach(QQmlEngine& engine);
    /// QML's access to the attached shell.
    static Shell* create(QQmlEngine* engine, QJSEngine*);

    UserDefaults& userDefaults() const { return defaults_; }
    AppStateManager* appState() const { return &appState_; }
    runtime::Scheduler& scheduler() const { return scheduler_; }
    WindowManager* windowManager() const { return windowManager_; }
    /// The window manager is made after the shell, since it builds its windows with the shell's
    /// engine.
    void setWindowManager(WindowManager* windowManager);
    /// The window manager's; nothing before there is one (there is no main window then either).
    void setMainWindowCloseDisabled(bool disabled) override;
    /// Empty until the application hands its objects over; they must outlive the shell.
    const CapturePermissionObjects& capturePermissions() const { return capturePermissions_; }
    void setCapturePermissions(CapturePermissionObjects objects) { capturePermissions_ = objects; }

signals:
    void windowManagerChanged();

private:
    UserDefaults& defaults_;
    AppStateManager& appState_;
    runtime::Scheduler& scheduler_;
    QPointer<WindowManager> windowManager_;
    CapturePermissionObjects capturePermissions_;
};

} // namespace murmurix::shell
