#pragma once

namespace murmurix::shell {

class ActivationPolicy;
class Updater;
class WindowManager;

/// What the application does at launch and when it is launched again. Main thread.
class AppDelegate {
public:
    /// All must outlive the delegate.
    AppDelegate(WindowManager& windowManager, ActivationPolicy& policy, Updater& updater);

    /// Accessory policy, then the main or onboarding window, then the updater starts.
    void applicationDidFinishLaunching();
    /// Closing windows never quits.
    static constexpr bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
    /// A second launch: the window manager fronts or opens a window.
    void applicationShouldHandleReopen();
    /// The user's check; nothing before the updater has started.
    void checkForUpdates();

private:
    WindowManager& windowManager_;
    ActivationPolicy& policy_;
    Updater& updater_;
    bool updaterStarted_ = false;
};

} // namespace murmurix::shell
