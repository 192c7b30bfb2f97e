#pragma once

#include "foundation/SecureStorageService.h"
#include "platform/runtime/Scheduler.h"
#include "platform/runtime/SerialQueue.h"

#include <functional>
#include <memory>
#include <utility>

namespace murmurix::foundation {

/// Runs calls of the keychain store away from the main thread, one at a time and in the order
/// they were asked for, and hands each result back on the main thread. A keyring that answers
/// late (each call may wait up to its store's timeout) never holds up the window, and a later
/// save never overtakes an earlier one.
///
/// Main thread only, except for the store, which only the queue's thread uses.
class SecureStorageQueue {
public:
    /// Who runs the calls: the queue's own thread, or, for tests that run on virtual time, the
    /// thread that asks (the result is still handed back through the scheduler, as the queue's
    /// thread would).
    enum class Runner { ownThread, caller };

    /// `storage` and `scheduler` must outlive the queue.
    SecureStorageQueue(SecureStorageService& storage, runtime::Scheduler& scheduler,
                       Runner runner = Runner::ownThread);
    /// Lets the calls already asked for run; their results are no longer handed back.
    ~SecureStorageQueue();
    SecureStorageQueue(const SecureStorageQueue&) = delete;
    SecureStorageQueue& operator=(const SecureStorageQueue&) = delete;

    /// Runs `work(storage)` in turn and then, on the main thread, `done` with what it gave.
    template <typename Work, typename Done>
    void run(Work work, Done done)
    {
        enqueue([work = std::move(work), done = std::move(done)](SecureStorageService& storage) mutable {
            auto result = work(storage);
            return std::function<void()>(
                [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
        });
    }

    /// Blocks until every call asked for so far has run (their results may still be on the way).
    void waitUntilIdle();

private:
    using Job = std::function<std::function<void()>(SecureStorageService&)>;
    void enqueue(Job job);

    SecureStorageService& storage_;
    runtime::Scheduler& scheduler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Last member: destroyed first, so its thread is gone before what it uses. None when the
    // caller runs the calls.
    std::unique_ptr<runtime::SerialQueue> queue_;
};

} // namespace murmurix::foundation
