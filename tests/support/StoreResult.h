#pragma once

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

namespace murmurix::test {

/// Awaits `task` and stores its result in `out`. The task and the reference are parameters, so
/// they live in the coroutine frame (a capturing lambda coroutine would outlive its captures).
template <typename T>
QCoro::Task<void> storeResult(QCoro::Task<T> task, std::optional<T>& out)
{
    out = co_await std::move(task);
}

} // namespace murmurix::test
