#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// A Qt warning is a fault: it fails the running test.
void failOnWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    ADD_FAILURE() << "Qt warning: " << message.toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    qInstallMessageHandler(failOnWarning);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
