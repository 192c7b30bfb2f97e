#pragma once

#include "foundation/Storable.h"
#include "server/auth/AuthCredentialKind.h"
#include "server/auth/AuthKind.h"

#include <chrono>
#include <optional>
#include <string>

namespace murmurix::server {

/// The facts of an access token.
struct AuthAuthInfo {
    /// The whole token exactly as received: the "Authorization" value. A credential: never log it.
    std::string jwt;
    /// Claim "id".
    std::string accountId;
    /// Claim "kind".
    AuthKind kind = AuthKind::anonymous;
    /// Claim "kind" inside the object claim "credential".
    AuthCredentialKind credentialKind = AuthCredentialKind::anonymous;
    /// Claim "exp". Decoding does not compare it with the clock.
    foundation::Date expirationDate;
    /// How long the server meant it to live ("exp" minus "iat"); none without "iat". Unlike the
    /// expiry it does not depend on this computer's clock agreeing with the server's.
    std::optional<std::chrono::seconds> lifetime;

    /// Reads the facts out of `jwt`; nothing unless every claim above is present and valid, and
    /// the token and its account id are within maxTokenBytes and maxIdBytes. The signature is
    /// not verified.
    static std::optional<AuthAuthInfo> fromJwt(const std::string& jwt);

    bool operator==(const AuthAuthInfo&) const = default;
};

} // namespace murmurix::server
