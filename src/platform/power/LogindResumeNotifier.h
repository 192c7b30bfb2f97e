#pragma once

#include "platform/power/ResumeNotifier.h"

#include <QDBusConnection>

#include <memory>

namespace murmurix::power {

/// Emits resumed() when logind announces the end of a sleep: the signal PrepareForSleep(false) of
/// org.freedesktop.login1.Manager. Without that bus or service it stays silent.
class LogindResumeNotifier final : public ResumeNotifier {
    Q_OBJECT

public:
    /// Listens on `bus` (the system bus unless given).
    explicit LogindResumeNotifier(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    /// Whether the signal is subscribed: false without a reachable bus.
    bool isListening() const { return listening_; }

private slots:
    void prepareForSleep(bool start);

private:
    bool listening_ = false;
};

/// The resume notifier of the computer the application runs on.
std::unique_ptr<ResumeNotifier> makeSystemResumeNotifier();

} // namespace murmurix::power
