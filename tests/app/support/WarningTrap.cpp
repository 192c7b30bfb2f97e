#include "app/support/WarningTrap.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace murmurix::test {

namespace {

QStringList* expected = nullptr;

void trap(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    if (message == QLatin1String("This plugin does not support setting window opacity"))
        return;
    if (expected) {
        expected->append(message);
        return;
    }
    ADD_FAILURE() << "Qt warning: " << message.toStdString();
}

} // namespace

void installWarningTrap()
{
    qInstallMessageHandler(trap);
}

ExpectedWarnings::ExpectedWarnings()
{
    expected = new QStringList;
}

ExpectedWarnings::~ExpectedWarnings()
{
    delete expected;
    expected = nullptr;
}

QStringList ExpectedWarnings::seen() const
{
    return *expected;
}

} // namespace murmurix::test
