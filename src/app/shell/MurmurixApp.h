#pragma once

#include "app/shell/ActivationPolicy.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AppStateManager.h"
#include "app/shell/PackageManagerUpdater.h"
#include "app/shell/Shell.h"
#include "app/shell/TrayMenu.h"
#include "app/shell/WindowManager.h"
#include "audio/PermissionManager.h"
#include "platform/runtime/QtScheduler.h"
#include "platform/tcc/pulse/CaptureAllowance.h"
#include "platform/tcc/pulse/PulseCapturePermissions.h"
#include "platform/tcc/pulse/PulseCaptureProbe.h"

#include <QQmlEngine>

namespace murmurix::shell {

class SingleInstance;

/// The running application: its shared objects made once, in order, and the launch sequence.
/// Made on the main thread after the QApplication; lives until the process ends.
class MurmurixApp {
public:
    /// Later launches reach the app through `instance`, which must outlive it.
    explicit MurmurixApp(SingleInstance& instance);

    /// On the main queue once the event loop runs: the tray icon (or a note on stderr when the
    /// desktop has no tray), then the delegate's launch.
    void finishLaunching();

    WindowManager& windowManager() { return windowManager_; }
    /// The engine of every window: a test attaches its own services here before launch.
    QQmlEngine& engine() { return engine_; }
    audio::PermissionManager& permissionManager() { return permissionManager_; }
    tcc::PulseCapturePermissions& capturePermissions() { return capturePermissions_; }

private:
    /// Hands the shell and the services what the first window needs; returns the shell.
    Shell& shellReadyForWindows();

    runtime::QtScheduler scheduler_;
    UserDefaults& defaults_;
    AppStateManager appState_;
    tcc::CaptureAllowance captureAllowance_;
    tcc::PulseCaptureProbe captureProbe_;
    tcc::PulseCapturePermissions capturePermissions_;
    audio::PermissionManager permissionManager_;
    ActivationPolicy policy_;
    QQmlEngine engine_;
    Shell shell_;
    WindowManager windowManager_;
    PackageManagerUpdater updater_;
    AppDelegate delegate_;
    TrayMenu trayMenu_;
};

} // namespace murmurix::shell
