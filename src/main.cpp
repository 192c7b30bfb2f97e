/*
 * Starts the application. It sets up the Qt application object, hands off to an instance that is
 * already running if there is one, and otherwise runs the event loop with the app object and
 * signal handling in place.
 */
#include "app/shell/AppDelegate.h"
#include "app/shell/MurmurixApp.h"
#include "app/shell/QuitOnSignals.h"
#include "app/shell/SingleInstance.h"

#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(MurmurixPlugin)

int main(int argc, char** argv)
{
    using namespace murmurix::shell;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Murmurix"));
    QApplication::setOrganizationName(QStringLiteral("Murmurix"));
    // The delegate's answer is applied before any window exists.
    QApplication::setQuitOnLastWindowClosed(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());

    SingleInstance instance(SingleInstance::defaultSocketPath());
    // When a running instance answers, this launch exits with 0 before creating any app objects.
    if (instance.tellRunningInstance())
        return 0;
    // A failure to listen is only logged; this instance keeps running, but later launches cannot
    // hand off to it.
    if (!instance.listen())
        std::fprintf(stderr, "Murmurix: a later launch cannot reach this one: %s\n", qPrintable(instance.errorString()));

    // Both objects live on main's stack until exec() returns.
    QuitOnSignals quitOnSignals;
    MurmurixApp app(instance);
    return application.exec();
}
