/*
 * Runs a QML timer on the scheduler stored on its creating engine, falling back to one
 * process-wide real scheduler. Arming records that scheduler and the timer id; running means a
 * non-zero id, and cancelling or firing clears it.
 */
#include "app/ui/ScheduledTimer.h"

#include "platform/runtime/QtScheduler.h"

#include <QPointer>
#include <QQmlEngine>

namespace murmurix::ui {

namespace {

const char* const schedulerProperty = "murmurixScheduler";

} // namespace

ScheduledTimer::ScheduledTimer(QObject* parent) : QObject(parent) {}

ScheduledTimer::~ScheduledTimer()
{
    cancel();
}

void ScheduledTimer::setScheduler(QQmlEngine& engine, runtime::Scheduler& scheduler)
{
    // The scheduler is kept as a raw pointer in an engine property, so it must outlive every timer
    // armed through that engine.
    engine.setProperty(schedulerProperty, QVariant::fromValue(static_cast<void*>(&scheduler)));
}

runtime::Scheduler& ScheduledTimer::schedulerOf(const QQmlEngine* engine)
{
    if (engine) {
        if (void* scheduler = engine->property(schedulerProperty).value<void*>())
            return *static_cast<runtime::Scheduler*>(scheduler);
    }
    static runtime::QtScheduler real;
    return real;
}

void ScheduledTimer::cancel()
{
    if (pending_)
        armedOn_->cancel(pending_);
    pending_ = 0;
}

void ScheduledTimer::setInterval(int ms)
{
    if (intervalMs_ == ms)
        return;
    intervalMs_ = ms;
    emit intervalChanged();
}

void ScheduledTimer::setRepeat(bool repeat)
{
    if (repeat_ == repeat)
        return;
    repeat_ = repeat;
    emit repeatChanged();
}

void ScheduledTimer::setRunning(bool running)
{
    const bool was = this->running();
    // Cancelling first makes setting true on a running timer restart it; runningChanged fires only
    // when the state flips.
    cancel();
    if (running)
        arm();
    if (was != this->running())
        emit runningChanged();
}

void ScheduledTimer::arm()
{
    armedOn_ = &schedulerOf(qmlEngine(this));
    pending_ = armedOn_->after(runtime::Milliseconds(intervalMs_), [self = QPointer(this)] {
        if (!self)
            return;
        // The id is cleared before re-arming or signalling, so a one-shot timer already reads as
        // stopped in triggered handlers.
        self->pending_ = 0;
        if (self->repeat_)
            self->arm();
        else
            emit self->runningChanged();
        emit self->triggered();
    });
}

} // namespace murmurix::ui
