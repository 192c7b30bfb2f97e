#include "app/support/WarningTrap.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstdio>

namespace murmurix::test {

namespace {

// The offscreen platform says this on every window fade step, every raise and every change of
// a shown window's size limits.
const QStringList offscreenLimits{
    QStringLiteral("This plugin does not support setting window opacity"),
    QStringLiteral("This plugin does not support raise()"),
    QStringLiteral("This plugin does not support propagateSizeHints()"),
};

void trap(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type == QtDebugMsg || type == QtInfoMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    if (offscreenLimits.contains(message))
        return;
    ADD_FAILURE() << "Qt warning: " << message.toStdString();
}

} // namespace

void installWarningTrap()
{
    qInstallMessageHandler(trap);
}

} // namespace murmurix::test
