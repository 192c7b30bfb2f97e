#include "app/support/QmlTestShell.h"

#include <QQmlComponent>

#include <gtest/gtest.h>

#include <memory>

namespace murmurix {
namespace {

QStringList moduleFiles()
{
    return QString(MURMURIX_QML_FILES).split(',', Qt::SkipEmptyParts);
}

// Any QML warning while a file loads fails the test (the warning trap of the test main).
TEST(QmlLoadTest, EveryFileOfTheModuleLoadsWithoutAWarning)
{
    test::QmlTestShell shell;
    const QStringList files = moduleFiles();
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        QQmlComponent component(&shell.engine, QUrl("qrc:/qt/qml/Murmurix/" + file));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        shell.scheduler.runPending();
    }
}

} // namespace
} // namespace murmurix
