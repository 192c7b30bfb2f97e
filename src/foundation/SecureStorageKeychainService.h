#pragma once

#include "foundation/SecureStorageService.h"
#include "platform/keychain/SecretStore.h"

namespace murmurix::foundation {

/// The keychain store: one generic-password item per key, with the service "murmurix-mac" and
/// the key as the account name, holding the value's UTF-8 bytes.
///
/// Failures are reported as one line each on standard output; the lines never carry a value.
/// Holds no state besides its two constants, so it is safe from any thread (the secret store
/// serialises its own calls).
class SecureStorageKeychainService final : public SecureStorageService {
public:
    /// `store` must outlive this service.
    explicit SecureStorageKeychainService(keychain::SecretStore& store);

    bool set(const std::optional<std::string>& value, const std::string& key) override;
    std::optional<std::string> get(const std::string& key) override;
    /// Stored bytes that are not UTF-8 are no usable item: they read as missing.
    SecureStorageRead read(const std::string& key) override;

    /// The service attribute of every item written or read.
    const std::string service = "murmurix-mac";
    /// Appended by callers to their keys to form account names; the store never uses it.
    static constexpr const char* pkey = "qR7#mK2!vL9%nH4=";

private:
    keychain::SecretStore& store_;
};

/// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(const std::string& bytes);

} // namespace murmurix::foundation
