/*
 * Reads shared claims out of decoded tokens: the credential kind and the intended lifetime.
 */
#include "server/auth/AuthTokenClaims.h"

#include <algorithm>
#include <cmath>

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

std::optional<std::chrono::seconds> lifetime(const jwt::DecodedJwt& token)
{
    const nlohmann::json* exp = token.claim("exp");
    const nlohmann::json* iat = token.claim("iat");
    if (!exp || !iat || !exp->is_number() || !iat->is_number())
        return std::nullopt;
    // Read as doubles so that fractional claims still subtract; for example, exp 1,700,003,600 and
    // iat 1,700,000,000 give 3600 seconds.
    const double seconds = exp->get<double>() - iat->get<double>();
    // Catches a difference that overflows to infinity.
    if (!std::isfinite(seconds))
        return std::nullopt;
    // "Never expires" tokens carry dates millennia ahead; a year is as good as forever here.
    constexpr double longest = 365.0 * 24 * 3600;
    // Clamped into 0 to 31,536,000 seconds: exp before iat gives 0, and a ten-year token gives one
    // year.
    return std::chrono::seconds(static_cast<std::int64_t>(std::clamp(seconds, 0.0, longest)));
}

} // namespace murmurix::server::detail
