#pragma once

#include "platform/jwt/Jwt.h"
#include "server/auth/AuthCredentialKind.h"

#include <chrono>
#include <optional>

namespace murmurix::server::detail {

/// Claim `name` of `object` as text; a missing claim or one of another type counts as "".
std::string textOrEmpty(const nlohmann::json& object, const char* name);

/// The credential kind inside the object claim "credential"; nothing when "credential" is not an
/// object or its "kind" is not a known kind.
std::optional<AuthCredentialKind> credentialKind(const jwt::DecodedJwt& token);

/// How long the issuer meant the token to live: "exp" minus "iat", none unless both are finite
/// numbers; a negative difference counts as none left, one of decades is capped.
std::optional<std::chrono::seconds> lifetime(const jwt::DecodedJwt& token);

} // namespace murmurix::server::detail
