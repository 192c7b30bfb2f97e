/*
 * Turns logind's PrepareForSleep signal on the given bus into the notifier's resumed signal. The
 * subscription is made once, in the constructor, and the factory builds a notifier on the system
 * bus.
 */
#include "platform/power/LogindResumeNotifier.h"

namespace murmurix::power {

LogindResumeNotifier::LogindResumeNotifier(QDBusConnection bus, QObject* parent) : ResumeNotifier(parent)
{
    // When the bus is not connected, listening_ stays false and the object never emits.
    if (!bus.isConnected())
        return;
    listening_ = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                             this, SLOT(prepareForSleep(bool)));
}

void LogindResumeNotifier::prepareForSleep(bool start)
{
    // The argument is true as sleep begins and false after waking.
    if (!start)
        emit resumed();
}

std::unique_ptr<ResumeNotifier> makeSystemResumeNotifier()
{
    return std::make_unique<LogindResumeNotifier>();
}

} // namespace murmurix::power
