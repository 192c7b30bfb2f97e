/*
 * Builds and wires the application's objects: user defaults, onboarding state, capture
 * permissions, the shell, the QML engine, the window manager, the updater, the launch delegate and
 * the tray menu. The constructor also makes sure the shell's permissions and the container's parts
 * are in place before the window manager exists. The rest of launch is posted to the scheduler and
 * runs in finishLaunching.
 */
#include "app/shell/MurmurixApp.h"

#include "app/shell/DependencyContainer.h"
#include "app/shell/QmlEngineSetup.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/UserDefaults.h"
#include "foundation/analytics/AnalyticsManager.h"

#include <QCoreApplication>

#include <cstdio>

namespace murmurix::shell {

namespace {

// Capture allowance is kept in an INI file in user scope, with "Murmurix" as both organization and
// application.
std::unique_ptr<QSettings> applicationSettings()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Murmurix"), QStringLiteral("Murmurix"));
}

// The engine is set up and the shell attached to it first, then the engine is returned, so all of
// this happens inside the window manager's initializer.
QQmlEngine& attachedEngine(QQmlEngine& engine, Shell& shell)
{
    setUpQmlEngine(engine);
    shell.attach(engine);
    return engine;
}

} // namespace

Shell& MurmurixApp::shellReadyForWindows()
{
    // The window manager's creation may already open the onboarding window, whose screens read the
    // capture permissions from the shell and may make the services: both are in place before it.
    shell_.setCapturePermissions({&permissionManager_, &capturePermissions_, &capturePermissions_});
    DependencyContainer::setApplicationParts({&scheduler_, &capturePermissions_, &shell_});
    return shell_;
}

// The window manager's initializer calls shellReadyForWindows() before the window manager is
// built, so any onboarding window it opens finds permissions and container parts ready.
MurmurixApp::MurmurixApp(SingleInstance& instance)
    : defaults_(UserDefaults::standard())
    , appState_(defaults_)
    , captureAllowance_(applicationSettings())
    , captureProbe_(scheduler_)
    , capturePermissions_(captureAllowance_, captureProbe_)
    , permissionManager_(capturePermissions_, scheduler_, [](const foundation::AnalyticsEvent& event) { foundation::AnalyticsManager::track(event); })
    , shell_(defaults_, appState_, scheduler_)
    , windowManager_(attachedEngine(engine_, shellReadyForWindows()), appState_, permissionManager_, policy_, defaults_, scheduler_)
    , updater_([this](const QString& message) { trayMenu_.icon().showMessage(QStringLiteral("Murmurix"), message); })
    , delegate_(windowManager_, policy_, updater_)
    , trayMenu_(windowManager_, delegate_, defaults_, [] { QCoreApplication::quit(); })
{
    // The shell gets its window manager only after the window manager has been built.
    shell_.setWindowManager(&windowManager_);
    // Queued, so a quit requested from QML is handled on a later event-loop turn instead of during
    // the QML call.
    QObject::connect(&engine_, &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    // A second launch reaches the delegate, which lets the window manager front or open a window.
    QObject::connect(&instance, &SingleInstance::reopenRequested, &windowManager_, [this] { delegate_.applicationShouldHandleReopen(); });
    // The rest of launch is posted to the scheduler instead of running in the constructor.
    scheduler_.post([this] { finishLaunching(); });
}

void MurmurixApp::finishLaunching()
{
    // The tray icon is shown only when the desktop offers a tray. Otherwise the window is the only
    // way in and a note goes to stderr. The delegate's launch steps run in both cases.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        trayMenu_.icon().show();
    else
        std::fprintf(stderr, "Murmurix: this desktop has no system tray, so the window stays the way in. "
                             "After closing it, start Murmurix again to bring it back.\n");
    delegate_.applicationDidFinishLaunching();
}

} // namespace murmurix::shell
