#pragma once

#include "platform/runtime/Scheduler.h"

#include <QObject>

#include <map>
#include <mutex>

namespace murmurix::runtime {

/// The real scheduler: QTimer on the thread of the QCoreApplication, steady_clock and system_clock.
/// Create it on the main thread; it may be used from any thread after that.
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;

    TimerId after(Milliseconds delay, std::function<void()> work) override;
    void cancel(TimerId id) override;
    SteadyTime steadyNow() const override;
    WallTime wallNow() const override;

private:
    void fire(TimerId id);

    QObject context_;
    std::mutex mutex_;
    TimerId nextId_ = 1;
    std::map<TimerId, std::function<void()>> pending_;
};

} // namespace murmurix::runtime
