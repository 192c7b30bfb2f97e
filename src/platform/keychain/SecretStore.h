#pragma once

#include <string>

namespace murmurix::keychain {

/// Outcome of a secret-store call. The numbers follow the generic-password status codes where
/// one fits (0 success, -25300 no matching item); `timedOut` and `failed` are our own.
enum class KeychainStatus : int {
    success = 0,
    /// No item matches the service and account.
    itemNotFound = -25300,
    /// No secret store answers: no session bus, or nobody owns the Secret Service name on it.
    serviceUnavailable = -25291,
    /// The keyring is locked and could not be unlocked without the user.
    locked = -25308,
    /// The store did not answer within the call's deadline; the call was cancelled.
    timedOut = -1001,
    /// Any other failure of the store.
    failed = -1000,
};

/// The decimal number printed for a status.
inline int statusCode(KeychainStatus status)
{
    return static_cast<int>(status);
}

/// Identifies one generic-password item: the pair of service and account, compared as exact texts.
struct ItemKey {
    std::string service;
    std::string account;

    bool operator==(const ItemKey&) const = default;
    auto operator<=>(const ItemKey&) const = default;
};

/// Result of addOrReplace() and deleteItem(). `message` explains a failure in words and never
/// holds the secret itself.
struct KeychainResult {
    KeychainStatus status = KeychainStatus::success;
    std::string message;

    bool ok() const { return status == KeychainStatus::success; }
};

/// Result of copyMatching(): on success `data` holds the item's bytes (possibly none).
struct KeychainCopyResult {
    KeychainStatus status = KeychainStatus::success;
    std::string message;
    std::string data;

    bool ok() const { return status == KeychainStatus::success; }
};

/// A store of generic-password items: short secrets addressed by service and account.
///
/// Every call is synchronous, runs on the caller's thread and is bounded in time: an
/// implementation that waits on another process gives up with `timedOut` at its deadline rather
/// than hang. Implementations are safe to call from any thread.
class SecretStore {
public:
    SecretStore() = default;
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;
    virtual ~SecretStore() = default;

    /// Stores `data` under `key`, replacing an existing item in the same step: when the call
    /// fails, the item that was there before is still there.
    virtual KeychainResult addOrReplace(const ItemKey& key, const std::string& data) = 0;
    /// Reads the item under `key`; `itemNotFound` when there is none.
    virtual KeychainCopyResult copyMatching(const ItemKey& key) = 0;
    /// Removes the item under `key`; `itemNotFound` when there is none.
    virtual KeychainResult deleteItem(const ItemKey& key) = 0;
};

} // namespace murmurix::keychain
