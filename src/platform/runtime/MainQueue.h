#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <utility>

namespace murmurix::runtime {

/// Posts `work` to the main queue: it runs on the main thread after the current event, and is
/// dropped when `context` is destroyed first. Safe from any thread.
template <typename Work>
void postToMain(QObject* context, Work&& work)
{
    QMetaObject::invokeMethod(context, std::forward<Work>(work), Qt::QueuedConnection);
}

} // namespace murmurix::runtime
