#pragma once

#include "app/shell/Shell.h"
#include "platform/runtime/VirtualScheduler.h"

#include <QQmlEngine>
#include <QQuickWindow>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

namespace murmurix::screenshots {

/// What a shot's preparation may use: the engine the shot loads in, its shell (virtual time:
/// timers never fire unless the shot advances it).
struct ShotContext {
    QQmlEngine& engine;
    shell::Shell& shell;
    runtime::VirtualScheduler& scheduler;
};

/// One picture: <window>-<state>-<light|dark>.png.
struct Shot {
    QString window;
    QString state;
    /// The content's QML object declaration; QtQuick, QtQuick.Layouts and Murmurix are imported.
    QString qml;
    /// The window's size; empty takes the content's implicit size.
    QSize size = {};
    /// Runs before the content loads, in each theme.
    std::function<void(ShotContext&)> prepare = {};
    /// Runs once the window is shown, before the picture settles (a state the screen itself holds).
    std::function<void(QQuickWindow&, ShotContext&)> shown = {};
};

/// Every registered shot, in registration order.
std::vector<Shot>& allShots();

/// Registers shots at start-up: `static const bool registered = addShots({...});` in a *Shots.cpp.
bool addShots(std::vector<Shot> shots);

} // namespace murmurix::screenshots
