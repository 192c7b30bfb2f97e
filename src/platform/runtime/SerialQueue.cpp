#include "platform/runtime/SerialQueue.h"

#include <algorithm>
#include <future>
#include <memory>

#include <pthread.h>

namespace murmurix::runtime {

namespace {
thread_local const SerialQueue* currentQueue = nullptr;
}

SerialQueue::SerialQueue(std::string label, Scheduler& scheduler)
    : label_(std::move(label)), scheduler_(scheduler), timerTarget_(std::make_shared<TimerTarget>()),
      thread_([this] { run(); })
{
    timerTarget_->queue = this;
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(timerTarget_->mutex);
        timerTarget_->queue = nullptr;
    }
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
        push(std::move(block));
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
    scheduler_.after(delay, [target = timerTarget_, shared] {
        std::lock_guard lock(target->mutex);
        if (target->queue)
            target->queue->async(std::move(*shared));
    });
}

void SerialQueue::push(std::function<void()> block)
{
    // A deque would allocate a node every few blocks; the ring is reused and grows only when full.
    if (count_ == blocks_.size()) {
        std::vector<std::function<void()>> larger(std::max<std::size_t>(16, 2 * blocks_.size()));
        for (std::size_t i = 0; i < count_; ++i)
            larger[i] = std::move(blocks_[(head_ + i) % blocks_.size()]);
        blocks_ = std::move(larger);
        head_ = 0;
    }
    blocks_[(head_ + count_) % blocks_.size()] = std::move(block);
    ++count_;
}

bool SerialQueue::isCurrent() const { return currentQueue == this; }

void SerialQueue::run()
{
    currentQueue = this;
    // The label names the thread in profilers and debuggers, which keep 15 characters: a long
    // label gives its last part ("recording" of "AudioCaptureManager.recording").
    const std::string name = label_.size() > 15 ? label_.substr(label_.rfind('.') + 1) : label_;
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || count_ > 0; });
            if (count_ == 0)
                return;
            block = std::move(blocks_[head_]);
            blocks_[head_] = nullptr;
            head_ = (head_ + 1) % blocks_.size();
            --count_;
        }
        block();
    }
}

} // namespace murmurix::runtime
