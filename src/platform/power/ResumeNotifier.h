#pragma once

#include <QObject>

namespace murmurix::power {

/// Tells when the computer wakes from sleep. Timers stand still while the computer sleeps, so
/// whoever waits for a deadline on the calendar re-checks it here.
///
/// This base class never emits by itself: tests emit resumed() to simulate a wake-up, and the
/// system implementation (makeSystemResumeNotifier) emits it when the session resumes. Lives and
/// emits on the main thread.
class ResumeNotifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    /// The computer has just woken up.
    void resumed();
};

} // namespace murmurix::power
