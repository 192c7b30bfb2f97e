#pragma once

#include "platform/runtime/Scheduler.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

namespace murmurix::ui {

/// A QML timer on the runtime scheduler, so tests move its time forward:
/// `ScheduledTimer { interval: 2000; running: shown; onTriggered: ... }`. Setting `running`
/// to true (re)starts it; false stops it. One-shot unless `repeat` is set.
class ScheduledTimer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(bool repeat READ repeat WRITE setRepeat NOTIFY repeatChanged)

public:
    explicit ScheduledTimer(QObject* parent = nullptr);
    ~ScheduledTimer() override;

    /// The scheduler of the timers made by `engine`; without one, the process's real scheduler.
    static void setScheduler(QQmlEngine& engine, runtime::Scheduler& scheduler);
    static runtime::Scheduler& schedulerOf(const QQmlEngine* engine);

    int interval() const { return intervalMs_; }
    void setInterval(int ms);
    bool running() const { return pending_ != 0; }
    void setRunning(bool running);
    bool repeat() const { return repeat_; }
    void setRepeat(bool repeat);

signals:
    void intervalChanged();
    void runningChanged();
    void repeatChanged();
    void triggered();

private:
    void arm();
    void cancel();

    int intervalMs_ = 1000;
    bool repeat_ = false;
    runtime::TimerId pending_ = 0;
    // The scheduler the pending timer was set on: the engine may be gone when this is destroyed.
    runtime::Scheduler* armedOn_ = nullptr;
};

} // namespace murmurix::ui
