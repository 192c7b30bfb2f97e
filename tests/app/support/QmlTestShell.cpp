/*
 * Gives each QML test an engine set up as the app sets its own, with the shell attached and a
 * dependency container built over fake services at the first request, and keeps user defaults in
 * an INI file in a temporary folder.
 */
#include "app/support/QmlTestShell.h"

#include "app/shell/QmlEngineSetup.h"

namespace murmurix::test {

namespace {

std::unique_ptr<QSettings> settingsIn(const TempDir& dir)
{
    return std::make_unique<QSettings>(QString::fromStdString(dir.file("defaults.conf")), QSettings::IniFormat);
}

} // namespace

QmlTestShell::QmlTestShell() : defaults(settingsIn(dir))
{
    shell::setUpQmlEngine(engine);
    shell.attach(engine);
    shell::DependencyContainer::attach(engine, [this]() -> shell::DependencyContainer& { return services.container(); });
}

// A second QSettings over the same file, so a test can read what the defaults wrote.
std::unique_ptr<QSettings> QmlTestShell::openSettings() const
{
    return settingsIn(dir);
}

} // namespace murmurix::test
