#pragma once

#include "app/shell/AppStateManager.h"
#include "app/shell/WindowManager.h"
#include "platform/runtime/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace murmurix::shell {

class UserDefaults;

/// The shell's objects as QML sees them: `Shell.appState`, `Shell.windowManager`. Made once by the application (or a
/// test) and attached to each QML engine it uses; the engine does not own it. Main thread.
class Shell : public QObject {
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

signals:
    void windowManagerChanged();

private:
    UserDefaults& defaults_;
    AppStateManager& appState_;
    runtime::Scheduler& scheduler_;
    QPointer<WindowManager> windowManager_;
};

} // namespace murmurix::shell
