#pragma once

#include "server/auth/AuthAuthInfo.h"
#include "server/auth/AuthRefreshInfo.h"

#include <optional>
#include <string>

namespace murmurix::server {

/// The signed-in state of the device: a token pair and the identity of the sign-in that
/// obtained it. A token refresh keeps `id` and `refreshInfo` and replaces `authInfo`.
struct AuthProvision {
    /// A random UUID made when the pair was obtained.
    std::string id;
    AuthRefreshInfo refreshInfo;
    AuthAuthInfo authInfo;

    /// A provision with a new upper-case UUID as its id; nothing when either token does not decode.
    static std::optional<AuthProvision> fromTokens(const std::string& authJwt, const std::string& refreshJwt);
    /// Reads the stored form back; nothing unless it has exactly three "|"-separated parts whose
    /// second and third decode as refresh and access token. The id is taken as it is.
    static std::optional<AuthProvision> fromSerialized(const std::string& serialized);

    /// The stored form: id, refresh token and access token joined by "|". It holds both tokens:
    /// keep it in the keychain and out of every log.
    std::string serialized() const;

    bool operator==(const AuthProvision&) const = default;
};

} // namespace murmurix::server
