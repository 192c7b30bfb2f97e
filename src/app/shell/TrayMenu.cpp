/*
 * Builds the tray icon and its menu once, in the constructor. Each action calls straight into the
 * window manager, the delegate or the given quit function. The debug entries store the onboarding
 * landing step in the settings and then show the onboarding window. The icon's context menu is the
 * member menu_, so the menu lives exactly as long as the tray.
 */
#include "app/shell/TrayMenu.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/UserDefaults.h"
#include "app/shell/WindowManager.h"
#include "app/ui/Images.h"

#include <QCursor>

namespace murmurix::shell {

#ifdef MURMURIX_DEBUG_MENU
// Fixed at build time: defining MURMURIX_DEBUG_MENU makes it true, and it is the constructor's
// default for withDebugMenu.
const bool TrayMenu::debugMenuBuilt = true;
#else
const bool TrayMenu::debugMenuBuilt = false;
#endif

TrayMenu::TrayMenu(WindowManager& windowManager, AppDelegate& delegate, UserDefaults& defaults,
    std::function<void()> quit, bool withDebugMenu, QObject* parent)
    : QObject(parent), windowManager_(windowManager), defaults_(defaults)
{
    menu_.addAction(QStringLiteral("Show Murmurix"), this, [this] { windowManager_.showMainOrOnboarding(); });
    menu_.addSeparator();
    // The delegate is captured by reference, so it must outlive every action of the menu.
    menu_.addAction(QStringLiteral("Check for Updates"), this, [&delegate] { delegate.checkForUpdates(); });
    if (withDebugMenu) {
        // Opens onboarding at either step, whatever the state: a developer's door only.
        QMenu* debug = menu_.addMenu(QStringLiteral("Debug"));
        debug->addAction(QStringLiteral("Show permissions"), this, [this] { showOnboardingAt(QStringLiteral("permission")); });
        debug->addAction(QStringLiteral("Show login"), this, [this] { showOnboardingAt(QStringLiteral("login")); });
    }
    menu_.addSeparator();
    QAction* quitAction = menu_.addAction(QStringLiteral("Quit"), this, std::move(quit));
    quitAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));

    icon_.setToolTip(QStringLiteral("Murmurix"));
    icon_.setContextMenu(&menu_);
    icon_.setIcon(ui::Images::trayIcon());
    // A click on the icon opens its menu, as on panels that show the menu only on a right click.
    connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only the primary click pops the menu up at the cursor; other activation reasons are left
        // to the platform.
        if (reason == QSystemTrayIcon::Trigger)
            menu_.popup(QCursor::pos());
    });
}

void TrayMenu::showOnboardingAt(const QString& step)
{
    // The step is stored, synced and announced through changed(landingStep) before the window is
    // shown or built.
    defaults_.setValue(UserDefaults::landingStep, step);
    windowManager_.showWindow(WindowType::onboarding, true);
}

} // namespace murmurix::shell
