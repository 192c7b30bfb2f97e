#pragma once

#include "platform/tcc/CapturePermissions.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace murmurix::tcc {

/// Permissions a test sets. A microphone request is answered at once with `answer` (and the
/// status becomes authorised or denied), or held until answerPending() when no answer is set.
class FakeCapturePermissions final : public CapturePermissions {
public:
    AuthorizationStatus microphoneAuthorizationStatus() const override
    {
        std::lock_guard lock(mutex_);
        return microphone_;
    }

    void requestMicrophoneAccess(std::function<void(bool granted)> completion) override
    {
        std::optional<bool> answer;
        {
            std::lock_guard lock(mutex_);
            ++requests_;
            answer = answer_;
            if (!answer)
                pending_ = std::move(completion);
            else
                microphone_ = *answer ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        }
        if (answer)
            completion(*answer);
        else
            requestHeld_.notify_all();
    }

    int systemAudioPreflight() const override
    {
        std::lock_guard lock(mutex_);
        return preflight_;
    }

    Statuses statuses() const override
    {
        std::lock_guard lock(mutex_);
        return {microphone_, preflight_, soundServerRunning_};
    }

    void setSoundServerRunning(bool running)
    {
        std::lock_guard lock(mutex_);
        soundServerRunning_ = running;
    }
    void setMicrophoneStatus(AuthorizationStatus status)
    {
        std::lock_guard lock(mutex_);
        microphone_ = status;
    }
    /// How the next requests are answered; none holds them.
    void setRequestAnswer(std::optional<bool> granted)
    {
        std::lock_guard lock(mutex_);
        answer_ = granted;
    }
    /// Answers a held request; false when none is held.
    bool answerPending(bool granted)
    {
        std::function<void(bool)> completion;
        {
            std::lock_guard lock(mutex_);
            completion = std::move(pending_);
            pending_ = nullptr;
            if (completion)
                microphone_ = granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        }
        if (!completion)
            return false;
        completion(granted);
        return true;
    }
    /// Waits (at most `limit`) until a request is held, as when it is asked from another thread.
    bool waitForPendingRequest(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex_);
        return requestHeld_.wait_for(lock, limit, [this] { return pending_ != nullptr; });
    }
    void setSystemAudioPreflight(int value)
    {
        std::lock_guard lock(mutex_);
        preflight_ = value;
    }
    int requestCount() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable requestHeld_;
    AuthorizationStatus microphone_ = AuthorizationStatus::authorized;
    std::optional<bool> answer_;
    std::function<void(bool)> pending_;
    int preflight_ = 0;
    bool soundServerRunning_ = true;
    int requests_ = 0;
};

} // namespace murmurix::tcc
