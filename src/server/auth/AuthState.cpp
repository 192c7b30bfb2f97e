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

void AuthState::save(foundation::SecureStorageService& storage) const
{
    storage.set(deviceId, deviceIdKey());
    // The empty text is one "|"-part, not three, so it loads back as no provision.
    storage.set(provision ? provision->serialized() : std::string(), provisionKey());
}

std::optional<AuthState> AuthState::load(foundation::SecureStorageService& storage)
{
    auto deviceId = storage.get(deviceIdKey());
    if (!deviceId)
        return std::nullopt;
    auto stored = storage.get(provisionKey());
    return AuthState{std::move(*deviceId), AuthProvision::fromSerialized(stored.value_or(std::string()))};
}

} // namespace murmurix::server
