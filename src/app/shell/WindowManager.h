#pragma once

#include "app/shell/ActivationPolicy.h"
#include "app/shell/WindowType.h"
#include "audio/MainWindowCloseControl.h"
#include "platform/runtime/Scheduler.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>

class QPropertyAnimation;
class QQmlEngine;

namespace murmurix::audio {
class PermissionManager;
}

namespace murmurix::shell {

class AppStateManager;
class UserDefaults;

/// Owns the onboarding, main and settings windows: builds each on demand from its QML root,
/// fades windows out, switches between onboarding and the main window as the onboarding state
/// and the capture permissions change, and keeps the activation policy: regular while a window
/// is shown, accessory once none is visible. Main thread; every delay runs on the scheduler.
class WindowManager : public QObject, public audio::MainWindowCloseControl {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application has one WindowManager: Shell.windowManager")

public:
    /// The QML object declaration of each window's content root, e.g. "ContentView {}".
    using Roots = std::map<WindowType, QString>;
    /// The screens' roots: OnboardingView, ContentView, SettingsView.
    static Roots defaultRoots();

    static constexpr runtime::Milliseconds fadeDuration{300};

    /// Builds windows with `engine`; subscribes to the onboarding state and to the missing
    /// permission at once, which may already open the onboarding window. Every argument must
    /// outlive the manager.
    WindowManager(QQmlEngine& engine, AppStateManager& appState, audio::PermissionManager& permissions,
        ActivationPolicy& policy, UserDefaults& defaults, runtime::Scheduler& scheduler, Roots roots = defaultRoots(),
        QObject* parent = nullptr);
    ~WindowManager() override;

    /// Shows the window of `type`, building it when there is none (a window that is fading out
    /// is kept and shown fully again); fronts it and, when `activate`, gives it the focus.
    /// Always sets the regular policy.
    void showWindow(WindowType type, bool activate);
    /// Fades the window out over 0.3 s, then closes and forgets it; nothing without a window or
    /// while it already fades.
    void hideWindow(WindowType type);
    /// Fronts and activates an existing window; the policy stays.
    void bringToFront(WindowType type);
    /// Main when onboarding is complete and no permission is missing, else onboarding; activating.
    Q_INVOKABLE void showMainOrOnboarding();
    /// The application was launched again: front the first visible of main, onboarding and
    /// settings, or show main or onboarding when none is visible.
    void handleReopen();
    /// True takes the main window's close function away, false gives it back; only the main
    /// window that exists now is changed.
    void setMainWindowCloseDisabled(bool disabled) override;
    /// Fades onboarding out and shows the main window 0.3 s later.
    Q_INVOKABLE void transitionToMain();
    /// Fades a visible main window out and shows onboarding 0.3 s later; else shows it now.
    Q_INVOKABLE void transitionToOnboarding();

    /// For QML: the window type by its raw value ("settings"); nothing for another text.
    Q_INVOKABLE void showWindow(const QString& type, bool activate);

    bool hasVisibleWindows() const;
    QList<QQuickWindow*> visibleWindows() const;
    /// The type under which this very window is kept, or nothing.
    std::optional<WindowType> windowType(const QWindow* window) const;
    /// The window of `type`, or null.
    QQuickWindow* window(WindowType type) const;

private:
    struct Fade {
        QPointer<QQuickWindow> window;
        runtime::TimerId timer = 0;
        QPointer<QPropertyAnimation> animation;
    };

    void onboardingStateChanged(bool completed);
    static void front(QQuickWindow& window, bool activate);
    void permissionsMissingChanged(bool missing);
    QQuickWindow* buildWindow(WindowType type);
    void finishFade(WindowType type);
    void cancelFade(WindowType type);
    void windowClosed(QQuickWindow* window);
    void saveGeometry(WindowType type, const QQuickWindow& window);
    /// At its saved place when that lies on a screen, else in the middle of the primary screen.
    void place(WindowType type, QQuickWindow& window);
    void setAccessoryIfNoneVisible();

    QQmlEngine& engine_;
    AppStateManager& appState_;
    audio::PermissionManager& permissions_;
    ActivationPolicy& policy_;
    UserDefaults& defaults_;
    runtime::Scheduler& scheduler_;
    const Roots roots_;
    std::map<WindowType, QPointer<QQuickWindow>> windows_;
    std::map<WindowType, Fade> fades_;
};

} // namespace murmurix::shell
