#pragma once

#include "app/support/QmlTestShell.h"
#include "audio/PermissionManager.h"
#include "platform/tcc/FakeCapturePermissions.h"
#include "platform/tcc/FakeSystemAudioAccess.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace murmurix::test {

/// One of the onboarding screens in a window of the test's engine, with fake capture
/// permissions handed to the shell before the screen is made.
class ScreenHarness {
public:
    ScreenHarness()
    {
        permissions.setSystemAudioPreflight(2);
        manager = std::make_unique<audio::PermissionManager>(
            permissions, shell.scheduler, [](const foundation::AnalyticsEvent&) {},
            [](QObject*, std::function<void()>) { return QMetaObject::Connection(); });
        shell.shell.setCapturePermissions({manager.get(), &permissions, &systemAudio});
    }

    /// Shows `screen` (QML of one item) filling a window of the given size.
    void show(const QByteArray& screen, QSize size)
    {
        QQmlComponent component(&shell.engine);
        component.setData("import QtQuick\nimport Murmurix\nWindow {\n    width: " + QByteArray::number(size.width()) +
                              "; height: " + QByteArray::number(size.height()) + "\n    color: Theme.windowBackground\n" +
                              screen + "\n}\n",
                          QUrl("qrc:/test/Screen.qml"));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QQuickItem* item(const char* objectName) const { return window->findChild<QQuickItem*>(objectName); }
    /// Whether the item exists and is shown.
    bool shown(const char* objectName) const
    {
        QQuickItem* found = item(objectName);
        return found && found->isVisible();
    }
    void click(const char* objectName)
    {
        QQuickItem* target = item(objectName);
        ASSERT_TRUE(target) << objectName;
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    }
    /// Re-reads the platform's answers, as an activation of the application would.
    void refresh()
    {
        manager->refreshStatuses();
        QCoreApplication::sendPostedEvents();
    }

    QmlTestShell shell;
    tcc::FakeCapturePermissions permissions;
    tcc::FakeSystemAudioAccess systemAudio;
    std::unique_ptr<audio::PermissionManager> manager;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace murmurix::test
