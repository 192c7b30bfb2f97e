#pragma once

#include <optional>
#include <string>

namespace murmurix::loginitem {

/// Whether the application starts when the user logs in, with the host API's integer values.
enum class LoginItemStatus : int {
    notRegistered = 0,
    enabled = 1,
    requiresApproval = 2,
    notFound = 3,
};

struct LoginItemError {
    std::string message;
};

/// The application's own login item: registering makes it start at the user's login.
/// Synchronous; main thread.
class LoginItemService {
public:
    LoginItemService() = default;
    LoginItemService(const LoginItemService&) = delete;
    LoginItemService& operator=(const LoginItemService&) = delete;
    virtual ~LoginItemService() = default;

    /// Registers the application (registering again replaces the entry); the error, if any.
    virtual std::optional<LoginItemError> registerApp() = 0;
    /// Removes the registration (nothing to do when there is none); the error, if any.
    virtual std::optional<LoginItemError> unregisterApp() = 0;
    /// Read afresh on every call.
    virtual LoginItemStatus status() const = 0;
};

} // namespace murmurix::loginitem
