/*
 * Decodes an access token into AuthAuthInfo. It rejects the token at the first check that fails,
 * in this order: size, decoding, the id claim, the kind, the credential kind, then the expiry.
 */
#include "server/auth/AuthAuthInfo.h"

#include "server/api/ApiModels.h"
#include "server/auth/AuthTokenClaims.h"

namespace murmurix::server {

std::optional<AuthAuthInfo> AuthAuthInfo::fromJwt(const std::string& jwt)
{
    // Checked before decoding, so an oversized token is never parsed.
    if (jwt.size() > maxTokenBytes)
        return std::nullopt;
    auto token = jwt::decode(jwt);
    if (!token)
        return std::nullopt;
    const nlohmann::json* id = token->claim("id");
    // The is_string test runs first, so get_ref only ever reads a string.
    if (!id || !id->is_string() || id->get_ref<const std::string&>().size() > maxIdBytes)
        return std::nullopt;
    auto kind = authKindFromRaw(detail::textOrEmpty(token->payload(), "kind"));
    if (!kind)
        return std::nullopt;
    auto credentialKind = detail::credentialKind(*token);
    if (!credentialKind)
        return std::nullopt;
    auto expiry = token->expiresAt();
    if (!expiry)
        return std::nullopt;
    return AuthAuthInfo{jwt, id->get<std::string>(), *kind, *credentialKind, *expiry, detail::lifetime(*token)};
}

} // namespace murmurix::server
