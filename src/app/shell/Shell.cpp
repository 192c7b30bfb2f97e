/*
 * Holds the shell's shared references and reaches QML through a dynamic property on the engine:
 * attach() stores the pointer, and create(), the singleton factory QML calls, reads it back. The
 * main window's close control is passed on to the window manager whenever one is set.
 */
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

void Shell::setWindowManager(WindowManager* windowManager)
{
    if (windowManager_ == windowManager)
        return;
    windowManager_ = windowManager;
    emit windowManagerChanged();
}

void Shell::setMainWindowCloseDisabled(bool disabled)
{
    if (windowManager_)
        windowManager_->setMainWindowCloseDisabled(disabled);
}

Shell* Shell::create(QQmlEngine* engine, QJSEngine*)
{
    auto* shell = engine->property(shellProperty).value<Shell*>();
    Q_ASSERT_X(shell, "Shell", "the engine has no Shell attached");
    // C++ ownership keeps the QML engine from deleting the shell when it tears down its
    // singletons.
    QJSEngine::setObjectOwnership(shell, QJSEngine::CppOwnership);
    return shell;
}

} // namespace murmurix::shell
