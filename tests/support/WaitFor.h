#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace murmurix::test {

/// Runs the event loop until `done` holds or `timeoutMs` pass; whether it holds.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 30'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace murmurix::test
