#pragma once

#include "foundation/SecureStorageService.h"
#include "platform/runtime/Result.h"
#include "server/auth/AuthProvision.h"

#include <optional>
#include <string>

namespace murmurix::server {

/// What survives a restart in the keychain: the device id and the signed-in provision.
///
/// Kept as two items of the keychain store, named "auth_id" and "auth_provision" followed by
/// the store's pkey: the device id, and the provision's stored form (the empty text when signed
/// out). save() and load() call the store synchronously on the calling thread.
struct AuthState {
    /// A random lower-case UUID, made when no saved state exists.
    std::string deviceId;
    /// Absent when signed out.
    std::optional<AuthProvision> provision;

    /// Writes both items; false when either could not be written. A failed write leaves what
    /// the keychain held before.
    bool save(foundation::SecureStorageService& storage) const;
    /// Nothing when no device id is stored. A stored provision that no longer reads (damaged,
    /// or a token that no longer decodes) gives the state without provision. An item that could
    /// not be read gives the failure in words: the keychain may hold a state all the same.
    static runtime::Result<std::optional<AuthState>, std::string> load(foundation::SecureStorageService& storage);

    /// The keys of the two items: "auth_id" and "auth_provision", each followed by the pkey.
    static std::string deviceIdKey();
    static std::string provisionKey();

    bool operator==(const AuthState&) const = default;
};

} // namespace murmurix::server
