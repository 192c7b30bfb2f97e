#pragma once

#include <optional>
#include <string>

namespace murmurix::foundation {

/// What a read of the store found. A read that failed says nothing about the item: it may well
/// be there, so a caller must not act as if it were missing.
struct SecureStorageRead {
    enum class Outcome { found, missing, failed };

    Outcome outcome = Outcome::missing;
    /// The text, when found.
    std::string value;
    /// Why the read failed, in words; never a stored value.
    std::string failure;
};

/// The store of short secret texts (the keychain store), one item per key.
///
/// Calls are synchronous, run on the caller's thread and may come from any thread; each is
/// bounded in time by the secret store beneath.
class SecureStorageService {
public:
    SecureStorageService() = default;
    SecureStorageService(const SecureStorageService&) = delete;
    SecureStorageService& operator=(const SecureStorageService&) = delete;
    virtual ~SecureStorageService() = default;

    /// Stores `value` under `key`, replacing what was there; true when it was stored. An absent
    /// value stores nothing and removes nothing, and a failed store keeps the earlier item.
    virtual bool set(const std::optional<std::string>& value, const std::string& key) = 0;
    /// The text stored under `key`; nothing when there is none or it cannot be read.
    virtual std::optional<std::string> get(const std::string& key) = 0;
    /// As get(), telling an item that is not there from one that could not be read.
    virtual SecureStorageRead read(const std::string& key) = 0;
};

} // namespace murmurix::foundation
