// Runs on the session bus of tools/with-services, where this test plays logind: it owns the
// well-known name and emits the signal logind sends around a sleep.

#include "platform/power/LogindResumeNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace murmurix;

namespace {

const QString loginService = QStringLiteral("org.freedesktop.login1");

void prepareForSleep(QDBusConnection& bus, bool start)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << start;
    ASSERT_TRUE(bus.send(signal));
}

/// Sends the signal and waits until the bus daemon has it, so that signals sent from several
/// connections one after the other reach the listener in that order.
void prepareForSleepInOrder(QDBusConnection& bus, bool start)
{
    prepareForSleep(bus, start);
    bus.interface()->isServiceRegistered(loginService);
}

/// Runs the event loop until `count` reaches `at least` or 10 s pass.
void waitForAtLeast(const int& count, int atLeast)
{
    QElapsedTimer timer;
    timer.start();
    while (count < atLeast && timer.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(LogindResumeNotifierTest, OnlyLogindAnnouncingTheEndOfASleepCountsAsAResume)
{
    QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("logind"));
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("other"));
    ASSERT_TRUE(logind.isConnected());
    ASSERT_TRUE(logind.registerService(loginService));

    power::LogindResumeNotifier notifier(QDBusConnection::sessionBus());
    ASSERT_TRUE(notifier.isListening());
    int resumes = 0;
    QObject::connect(&notifier, &power::ResumeNotifier::resumed, [&] { ++resumes; });

    // Going to sleep is no resume; the wake-up after it is one.
    prepareForSleepInOrder(logind, true);
    prepareForSleepInOrder(logind, false);
    waitForAtLeast(resumes, 1);
    EXPECT_EQ(resumes, 1);

    // Another sender of the same signal is not logind.
    prepareForSleepInOrder(other, false);
    prepareForSleepInOrder(logind, false);
    waitForAtLeast(resumes, 2);
    EXPECT_EQ(resumes, 2);

    logind.unregisterService(loginService);
    QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("other"));
}

TEST(LogindResumeNotifierTest, WithoutABusItStaysSilent)
{
    power::LogindResumeNotifier notifier(QDBusConnection(QStringLiteral("not connected")));
    EXPECT_FALSE(notifier.isListening());
}

} // namespace
