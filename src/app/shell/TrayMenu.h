#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

namespace murmurix::shell {

class AppDelegate;
class UserDefaults;
class WindowManager;

/// The tray icon titled "Murmurix" and its menu: "Show Murmurix", "Check for Updates", the
/// "Debug" menu in debug builds, and "Quit" (Ctrl+Q). Main thread.
class TrayMenu : public QObject {
    Q_OBJECT

public:
    /// Whether this build carries the "Debug" menu.
    static const bool debugMenuBuilt;

    /// `quit` ends the application through its event loop. All must outlive the tray.
    TrayMenu(WindowManager& windowManager, AppDelegate& delegate, UserDefaults& defaults, std::function<void()> quit,
        bool withDebugMenu = debugMenuBuilt, QObject* parent = nullptr);

    QSystemTrayIcon& icon() { return icon_; }
    QMenu& menu() { return menu_; }

private:
    void showOnboardingAt(const QString& step);

    WindowManager& windowManager_;
    UserDefaults& defaults_;
    QMenu menu_;
    QSystemTrayIcon icon_;
};

} // namespace murmurix::shell
