#include "platform/runtime/SerialQueue.h"

#include <future>
#include <memory>

namespace murmurix::runtime {

namespace {
thread_local const SerialQueue* currentQueue = nullptr;
}

SerialQueue::SerialQueue(std::string label, Scheduler& scheduler)
    : label_(std::move(label)), scheduler_(scheduler), thread_([this] { run(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> block)
{
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(std::move(block));
    }
    wake_.notify_one();
}

void SerialQueue::sync(const std::function<void()>& block)
{
    if (isCurrent()) {
        block();
        return;
    }
    std::promise<void> done;
    async([&] {
        block();
        done.set_value();
    });
    done.get_future().wait();
}

void SerialQueue::asyncAfter(Milliseconds delay, std::function<void()> block)
{
    // The timer fires on the main thread; the block still runs here, in order with the rest.
    auto shared = std::make_shared<std::function<void()>>(std::move(block));
    scheduler_.after(delay, [this, shared] { async(std::move(*shared)); });
}

bool SerialQueue::isCurrent() const { return currentQueue == this; }

void SerialQueue::run()
{
    currentQueue = this;
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
            if (blocks_.empty())
                return;
            block = std::move(blocks_.front());
            blocks_.pop_front();
        }
        block();
    }
}

} // namespace murmurix::runtime
