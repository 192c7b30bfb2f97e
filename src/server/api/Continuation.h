#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace murmurix::server {

/// A one-shot bridge from a callback to a coroutine: `co_await continuation` suspends until
/// resume() hands over the value. Later resume() calls are ignored, so the first outcome wins.
/// Copies share one state; resume() runs the waiting coroutine on the calling (main) thread.
template <typename T>
class Continuation {
public:
    Continuation() : state_(std::make_shared<State>()) {}

    void resume(T value) const
    {
        if (state_->value)
            return;
        state_->value.emplace(std::move(value));
        if (auto handle = std::exchange(state_->handle, nullptr))
            handle.resume();
    }
    bool completed() const { return state_->value.has_value(); }

    bool await_ready() const noexcept { return state_->value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { state_->handle = handle; }
    T await_resume() const { return std::move(*state_->value); }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> handle;
    };
    std::shared_ptr<State> state_;
};

} // namespace murmurix::server
