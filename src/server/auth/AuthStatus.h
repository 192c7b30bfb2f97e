#pragma once

#include <QObject>

#include <cstdint>

namespace murmurix::server {

/// The authentication status the auth manager publishes.
class AuthStatus {
    Q_GADGET
    Q_PROPERTY(Case kind READ kind)
    Q_PROPERTY(qint64 retryNumber READ retryNumber)

public:
    enum class Case { refreshing, idle, deauthorized, authorized };
    Q_ENUM(Case)

    /// A token refresh is running; 0 for the first attempt of a chain, one more for each retry.
    static AuthStatus refreshing(std::int64_t retryNumber) { return AuthStatus(Case::refreshing, retryNumber); }
    /// Nothing known yet; the value at start.
    static AuthStatus idle() { return AuthStatus(Case::idle, 0); }
    /// No usable provision.
    static AuthStatus deauthorized() { return AuthStatus(Case::deauthorized, 0); }
    /// A provision is installed and its access token is valid.
    static AuthStatus authorized() { return AuthStatus(Case::authorized, 0); }

    AuthStatus() = default;

    Case kind() const { return case_; }
    /// The attempt number while refreshing; 0 for every other case.
    std::int64_t retryNumber() const { return retryNumber_; }

    /// Same case and, while refreshing, the same retry number.
    bool operator==(const AuthStatus&) const = default;

private:
    AuthStatus(Case c, std::int64_t retryNumber) : case_(c), retryNumber_(retryNumber) {}

    Case case_ = Case::idle;
    std::int64_t retryNumber_ = 0;
};

} // namespace murmurix::server
