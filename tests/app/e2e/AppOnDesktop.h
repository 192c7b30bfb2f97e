#pragma once

#include "app/shell/DependencyContainer.h"
#include "app/shell/MurmurixApp.h"
#include "app/shell/SingleInstance.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

#include <memory>
#include <string>

namespace murmurix::test {

/// The visible window of the app that holds an item named `objectName`.
QQuickWindow* windowWith(const char* objectName);
/// The item named `objectName` when it shows and takes input, else null.
QQuickItem* shownItem(const char* objectName);
/// Waits for the item to show, then clicks its middle as a mouse on the real window does.
void click(const char* objectName);
/// Removes the sign-in and device id that an earlier test left in the test services' keyring, so
/// that the app starts as on a first launch.
void forgetStoredSignIn();

/// The application with services of its own whose API is the stand-in at `api`. Its services run
/// on the app's scheduler, so they go before the app; the windows, whose screens use the services
/// to the end, go before them, also when an assertion ends the test early.
class AppAgainstStandIn {
public:
    AppAgainstStandIn(const std::string& instanceFile, const QString& api);
    ~AppAgainstStandIn();
    AppAgainstStandIn(const AppAgainstStandIn&) = delete;
    AppAgainstStandIn& operator=(const AppAgainstStandIn&) = delete;

    /// Null until a window or view model first asked for a service.
    shell::DependencyContainer* container() { return container_.get(); }

private:
    shell::SingleInstance instance_;
    shell::MurmurixApp app_;
    std::unique_ptr<shell::DependencyContainer> container_;
};

} // namespace murmurix::test
