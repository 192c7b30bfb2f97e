#pragma once

#include "app/shell/AppStateManager.h"
#include "app/shell/Shell.h"
#include "app/shell/UserDefaults.h"
#include "app/support/FakeServices.h"
#include "platform/runtime/VirtualScheduler.h"
#include "support/TempDir.h"

#include <QQmlEngine>

#include <memory>

namespace murmurix::test {

/// The shell's objects made of test parts: user defaults in a private file, virtual time, and
/// a QML engine set up for the module with this shell and a container of fake services attached.
struct QmlTestShell {
    QmlTestShell();

    TempDir dir;
    runtime::VirtualScheduler scheduler;
    shell::UserDefaults defaults;
    shell::AppStateManager appState{defaults};
    shell::Shell shell{defaults, appState, scheduler};
    QQmlEngine engine;
    /// The services the screens reach through DependencyContainer, on the same virtual time.
    FakeServices services{&scheduler};

    /// A new settings object on the same file, as another writer would open it.
    std::unique_ptr<QSettings> openSettings() const;
};

} // namespace murmurix::test
