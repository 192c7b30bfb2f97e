#pragma once

#include "platform/runtime/Scheduler.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murmurix::runtime {

/// A serial dispatch queue: one worker thread that runs blocks one at a time, first in first out.
///
/// async() never blocks. sync() blocks the caller until the block has run, and runs it inline when
/// called from the queue itself (so a block may call sync() on its own queue without deadlock).
/// The destructor runs every block already queued, then joins the thread.
/// Uses no Qt, so the audio path may own one. Queuing a block whose callable fits std::function's
/// own storage (a pointer-sized capture) allocates nothing once the queue has held as many blocks
/// at once before: the pending blocks live in a ring that only grows.
class SerialQueue {
public:
    /// `scheduler` times asyncAfter(); it must outlive the queue.
    SerialQueue(std::string label, Scheduler& scheduler);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> block);
    void sync(const std::function<void()>& block);
    /// Queues `block` once `delay` has passed on the scheduler's clock; nothing when the queue is
    /// gone by then.
    void asyncAfter(Milliseconds delay, std::function<void()> block);
    /// True when called from a block that this queue runs.
    bool isCurrent() const;
    const std::string& label() const { return label_; }

private:
    void run();
    void push(std::function<void()> block); ///< mutex_ held

    /// What a pending timer reaches the queue through: cleared when the queue goes.
    struct TimerTarget {
        std::mutex mutex;
        SerialQueue* queue = nullptr;
    };

    std::string label_;
    Scheduler& scheduler_;
    std::shared_ptr<TimerTarget> timerTarget_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void()>> blocks_; ///< a ring: `count_` blocks from `head_` on
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace murmurix::runtime
