/*
 * Compiles QML text with the test shell's engine into a window, shows it and waits until it is
 * exposed, then looks up items by object name. The shell is declared before the window, so the
 * window is destroyed first, while the engine still exists.
 */
#pragma once

#include "app/support/QmlTestShell.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace murmurix::test {

/// A window made from QML text in the test's engine, shown offscreen.
struct QmlHarness {
    explicit QmlHarness(const QByteArray& qml)
    {
        QQmlComponent component(&shell.engine);
        component.setData(qml, QUrl("qrc:/test/Harness.qml"));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        // If the QML fails to compile or its root is not a Window, window stays null, so tests
        // must check it before use.
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    QQuickItem* item(const char* objectName) const
    {
        auto* found = window->findChild<QQuickItem*>(objectName);
        EXPECT_TRUE(found) << objectName;
        return found;
    }

    QmlTestShell shell;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace murmurix::test
