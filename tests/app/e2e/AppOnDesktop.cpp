/*
 * Helpers for end-to-end tests that drive the desktop app's QML windows by object name, plus a
 * fixture that runs the app against an API at a given address. click() waits until a visible,
 * enabled item with that name sits in a visible window, then clicks its centre. The fixture builds
 * its dependency container lazily and closes every window on teardown.
 */
#include "AppOnDesktop.h"

#include "platform/keychain/SystemSecretStore.h"
#include "server/auth/AuthState.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace murmurix::test {

QQuickWindow* windowWith(const char* objectName)
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        // Hidden windows are skipped even when they hold an item of that name; the first match in
        // top-level window order wins.
        if (quick && quick->isVisible() && quick->findChild<QQuickItem*>(objectName))
            return quick;
    }
    return nullptr;
}

QQuickItem* shownItem(const char* objectName)
{
    QQuickWindow* window = windowWith(objectName);
    QQuickItem* item = window ? window->findChild<QQuickItem*>(objectName) : nullptr;
    return item && item->isVisible() && item->isEnabled() ? item : nullptr;
}

void click(const char* objectName)
{
    QQuickItem* item = nullptr;
    // The lookup assigns `item` inside the predicate; on timeout ASSERT_TRUE returns from click(),
    // so the click below never sees null.
    ASSERT_TRUE(waitFor([&] { return (item = shownItem(objectName)) != nullptr; })) << objectName << " never showed";
    // The centre is mapped into scene coordinates, e.g. a 100×40 item clicks at its local point
    // (50, 20).
    QTest::mouseClick(item->window(), Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

void forgetStoredSignIn()
{
    auto secrets = keychain::makeSystemSecretStore();
    for (const std::string& key : {server::AuthState::provisionKey(), server::AuthState::deviceIdKey()})
        secrets->deleteItem({"murmurix-mac", key});
}

AppAgainstStandIn::AppAgainstStandIn(const std::string& instanceFile, const QString& api)
    : instance_(QString::fromStdString(instanceFile)), app_(instance_)
{
    shell::DependencyContainer::Environment environment = shell::DependencyContainer::systemEnvironment();
    environment.apiConfig = server::ApiServiceConfig::local;
    environment.apiBaseAddress = api.toStdString();
    // The container is made on the first request, not here, from the environment captured by
    // value.
    shell::DependencyContainer::attach(app_.engine(), [this, environment]() -> shell::DependencyContainer& {
        if (!container_)
            container_ = std::make_unique<shell::DependencyContainer>(environment);
        return *container_;
    });
}

AppAgainstStandIn::~AppAgainstStandIn()
{
    for (QWindow* window : QGuiApplication::topLevelWindows())
        window->close();
    waitFor([] { return QGuiApplication::topLevelWindows().isEmpty(); }, 5000);
    // Runs the pending deleteLater() deletions left by the closed windows before the fixture's
    // members go away.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace murmurix::test
