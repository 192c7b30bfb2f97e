#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace murmurix::test {

/// A flag raised from any thread (a listener, a queue) and waited for with a deadline.
class SignalFlag {
public:
    void raise()
    {
        {
            std::lock_guard lock(mutex_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    /// True once raised; false when the deadline passed first.
    bool waitFor(std::chrono::milliseconds deadline)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, deadline, [this] { return raised_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

} // namespace murmurix::test
