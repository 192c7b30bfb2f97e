#pragma once

#include "platform/tcc/SystemAudioAccess.h"

#include <mutex>
#include <optional>

namespace murmurix::tcc {

/// A system-audio request a test answers: at once with the answer set, or held until
/// answerPending() when none is set. Thread-safe.
class FakeSystemAudioAccess final : public SystemAudioAccess {
public:
    void requestSystemAudioAccess(std::function<void(bool granted)> completion) override
    {
        std::optional<bool> answer;
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            answer = answer_;
            if (!answer)
                pending_ = std::move(completion);
        }
        if (answer)
            completion(*answer);
    }

    /// How the next requests are answered; none holds them.
    void setRequestAnswer(std::optional<bool> granted)
    {
        std::lock_guard lock(mutex_);
        answer_ = granted;
    }
    /// Answers a held request on the calling thread; false when none is held.
    bool answerPending(bool granted)
    {
        std::function<void(bool)> completion;
        {
            std::lock_guard lock(mutex_);
            completion = std::move(pending_);
            pending_ = nullptr;
        }
        if (!completion)
            return false;
        completion(granted);
        return true;
    }
    int requestCount() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<bool> answer_;
    std::function<void(bool)> pending_;
    int requests_ = 0;
};

} // namespace murmurix::tcc
