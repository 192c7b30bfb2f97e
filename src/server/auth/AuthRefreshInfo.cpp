/*
 * Reads a refresh token's credential kind, expiry and inner token from its claims, and fails as a
 * whole when any of them is missing.
 */
#include "server/auth/AuthRefreshInfo.h"

#include "server/api/ApiModels.h"
#include "server/auth/AuthTokenClaims.h"

namespace murmurix::server {

std::optional<AuthRefreshInfo> AuthRefreshInfo::fromJwt(const std::string& jwt)
{
    // The size is checked before decoding, so an oversized token is never parsed.
    if (jwt.size() > maxTokenBytes)
        return std::nullopt;
    auto token = jwt::decode(jwt);
    if (!token)
        return std::nullopt;
    auto credentialKind = detail::credentialKind(*token);
    if (!credentialKind)
        return std::nullopt;
    auto expiry = token->expiresAt();
    if (!expiry)
        return std::nullopt;
    // This is never null here: credentialKind returned a value only because this claim exists and
    // is an object.
    const nlohmann::json& credential = *token->claim("credential");
    auto refreshToken = credential.find("token");
    if (refreshToken == credential.end() || !refreshToken->is_string())
        return std::nullopt;
    return AuthRefreshInfo{jwt, *credentialKind, *expiry, refreshToken->get<std::string>()};
}

} // namespace murmurix::server
