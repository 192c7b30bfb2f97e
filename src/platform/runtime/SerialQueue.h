#pragma once

#include "platform/runtime/Scheduler.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace murmurix::runtime {

/// A serial dispatch queue: one worker thread that runs blocks one at a time, first in first out.
///
/// async() never blocks. sync() blocks the caller until the block has run, and runs it inline when
/// called from the queue itself (so a block may call sync() on its own queue without deadlock).
/// The destructor runs every block already queued, then joins the thread.
/// Uses no Qt, so the audio path may own one.
class SerialQueue {
public:
    /// `scheduler` times asyncAfter(); it must outlive the queue.
    SerialQueue(std::string label, Scheduler& scheduler);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> block);
    void sync(const std::function<void()>& block);
    /// Queues `block` once `delay` has passed on the scheduler's clock.
    void asyncAfter(Milliseconds delay, std::function<void()> block);
    /// True when called from a block that this queue runs.
    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    void run();

    std::string label_;
    Scheduler& scheduler_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> blocks_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace murmurix::runtime
