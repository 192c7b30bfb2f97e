/*
 * Serialises store calls on a serial queue, or runs them inline in caller mode, and posts each
 * result back through the scheduler. A shared flag, cleared by the destructor, drops results that
 * arrive after the queue is gone.
 */
#include "foundation/SecureStorageQueue.h"

namespace murmurix::foundation {

SecureStorageQueue::SecureStorageQueue(SecureStorageService& storage, runtime::Scheduler& scheduler, Runner runner)
    : storage_(storage),
      scheduler_(scheduler),
      queue_(runner == Runner::ownThread ? std::make_unique<runtime::SerialQueue>("SecureStorageQueue", scheduler)
                                         : nullptr)
{
}

SecureStorageQueue::~SecureStorageQueue()
{
    *alive_ = false;
}

void SecureStorageQueue::enqueue(Job job)
{
    auto call = [this, job = std::move(job), alive = alive_]() mutable {
        std::function<void()> handBack = job(storage_);
        // `alive` is read and cleared on the main thread only.
        scheduler_.post([alive = std::move(alive), handBack = std::move(handBack)] {
            if (*alive)
                handBack();
        });
    };
    if (queue_)
        queue_->async(std::move(call));
    else
        call();
}

void SecureStorageQueue::waitUntilIdle()
{
    if (queue_)
        queue_->sync([] {});
}

} // namespace murmurix::foundation
