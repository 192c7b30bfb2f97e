#include "app/shell/Shell.h"

#include "app/ui/ScheduledTimer.h"

#include <QQmlEngine>

namespace murmurix::shell {

namespace {

const char* const shellProperty = "murmurixShell";

} // namespace

Shell::Shell(UserDefaults& defaults, AppStateManager& appState, runtime::Scheduler& scheduler, QObject* parent)
    : QObject(parent), defaults_(defaults), appState_(appState), scheduler_(scheduler)
{
}

void Shell::attach(QQmlEngine& engine)
{
    engine.setProperty(shellProperty, QVariant::fromValue(this));
    ui::ScheduledTimer::setScheduler(engine, scheduler_);
}

Shell* Shell::create(QQmlEngine* engine, QJSEngine*)
{
    auto* shell = engine->property(shellProperty).value<Shell*>();
    Q_ASSERT_X(shell, "Shell", "the engine has no Shell attached");
    QJSEngine::setObjectOwnership(shell, QJSEngine::CppOwnership);
    return shell;
}

} // namespace murmurix::shell
