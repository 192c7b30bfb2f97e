#include "server/auth/AuthTokenClaims.h"

namespace murmurix::server::detail {

std::string textOrEmpty(const nlohmann::json& object, const char* name)
{
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<AuthCredentialKind> credentialKind(const jwt::DecodedJwt& token)
{
    const nlohmann::json* credential = token.claim("credential");
    if (!credential || !credential->is_object())
        return std::nullopt;
    return authCredentialKindFromRaw(textOrEmpty(*credential, "kind"));
}

} // namespace murmurix::server::detail
