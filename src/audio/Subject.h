#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace murmurix::audio {

/// A stream of values that never fails: every subscriber receives each value sent after it
/// subscribed, on the sender's thread, in the order sent. Thread-safe; a subscriber must not
/// subscribe or unsubscribe from inside its callback.
template <typename T>
class Subject {
public:
    using Token = std::uint64_t;

    Token subscribe(std::function<void(const T&)> receiver)
    {
        std::lock_guard lock(mutex_);
        const Token token = next_++;
        receivers_.emplace(token, std::move(receiver));
        return token;
    }
    void unsubscribe(Token token)
    {
        std::lock_guard lock(mutex_);
        receivers_.erase(token);
    }
    void send(const T& value)
    {
        std::lock_guard lock(mutex_);
        for (auto& [token, receiver] : receivers_)
            receiver(value);
    }

private:
    std::recursive_mutex mutex_;
    Token next_ = 1;
    std::map<Token, std::function<void(const T&)>> receivers_;
};

} // namespace murmurix::audio
