#pragma once

#include "foundation/Storable.h"
#include "server/auth/AuthCredentialKind.h"

#include <optional>
#include <string>

namespace murmurix::server {

/// The facts of a refresh token.
struct AuthRefreshInfo {
    /// The whole token exactly as received. A credential: never log it.
    std::string jwt;
    /// Claim "kind" inside the object claim "credential".
    AuthCredentialKind credentialKind = AuthCredentialKind::anonymous;
    /// Claim "exp".
    foundation::Date expirationDate;
    /// Claim "token" inside the object claim "credential". A credential: never log it.
    std::string refreshToken;

    /// Reads the facts out of `jwt`; nothing unless every claim above is present and valid and
    /// the token is within maxTokenBytes. The signature is not verified.
    static std::optional<AuthRefreshInfo> fromJwt(const std::string& jwt);

    bool operator==(const AuthRefreshInfo&) const = default;
};

} // namespace murmurix::server
