#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace murmurix::server {

/// Which token a request carries in its one "Authorization" header.
enum class ApiTokenChoice : std::uint8_t { auth = 0, refresh = 1, none = 2 };

/// Where the API client reads the signed-in device's tokens when it builds a request.
/// Implementations are read from the main thread; they may be written from any thread.
class ApiTokenProvider {
public:
    ApiTokenProvider() = default;
    ApiTokenProvider(const ApiTokenProvider&) = delete;
    ApiTokenProvider& operator=(const ApiTokenProvider&) = delete;
    virtual ~ApiTokenProvider() = default;

    /// The access JWT; nothing when signed out.
    virtual std::optional<std::string> authToken() const = 0;
    /// The refresh JWT; nothing when signed out.
    virtual std::optional<std::string> refreshToken() const = 0;
};

/// The plain holder of the two tokens, written by whoever installs or drops a provision.
/// Reads and writes are serialised so a request never sees a half-written token.
class ApiTokenStore final : public ApiTokenProvider {
public:
    std::optional<std::string> authToken() const override
    {
        std::lock_guard lock(mutex_);
        return authToken_;
    }
    std::optional<std::string> refreshToken() const override
    {
        std::lock_guard lock(mutex_);
        return refreshToken_;
    }
    void setAuthToken(std::optional<std::string> token)
    {
        std::lock_guard lock(mutex_);
        authToken_ = std::move(token);
    }
    void setRefreshToken(std::optional<std::string> token)
    {
        std::lock_guard lock(mutex_);
        refreshToken_ = std::move(token);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> authToken_;
    std::optional<std::string> refreshToken_;
};

} // namespace murmurix::server
