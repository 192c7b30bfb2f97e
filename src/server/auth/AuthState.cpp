/*
 * Saves and loads the auth state as two keychain items, keyed by fixed names plus the keychain
 * service's pkey. The device id decides whether a state exists at all, and the provision item only
 * fills it in.
 */
#include "server/auth/AuthState.h"

#include "foundation/SecureStorageKeychainService.h"

namespace murmurix::server {

std::string AuthState::deviceIdKey()
{
    return std::string("auth_id") + foundation::SecureStorageKeychainService::pkey;
}

std::string AuthState::provisionKey()
{
    return std::string("auth_provision") + foundation::SecureStorageKeychainService::pkey;
}

bool AuthState::save(foundation::SecureStorageService& storage) const
{
    // Both writes are attempted even when the first one fails, and the result reports either
    // failure.
    const bool savedId = storage.set(deviceId, deviceIdKey());
    // The empty text is one "|"-part, not three, so it loads back as no provision.
    const bool savedProvision = storage.set(provision ? provision->serialized() : std::string(), provisionKey());
    return savedId && savedProvision;
}

runtime::Result<std::optional<AuthState>, std::string> AuthState::load(foundation::SecureStorageService& storage)
{
    using Outcome = foundation::SecureStorageRead::Outcome;
    foundation::SecureStorageRead deviceId = storage.read(deviceIdKey());
    if (deviceId.outcome == Outcome::failed)
        return deviceId.failure;
    // A missing device id means no state, and the provision item is then not read at all.
    if (deviceId.outcome == Outcome::missing)
        return std::optional<AuthState>();
    foundation::SecureStorageRead stored = storage.read(provisionKey());
    if (stored.outcome == Outcome::failed)
        return stored.failure;
    return std::optional<AuthState>(AuthState{std::move(deviceId.value), AuthProvision::fromSerialized(stored.value)});
}

} // namespace murmurix::server
