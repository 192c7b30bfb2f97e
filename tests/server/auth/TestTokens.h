#pragma once

#include "support/Base64Url.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace murmurix::test {

/// A signed-looking token with `payload`; the signature is made up, as none is ever checked.
inline std::string makeToken(const nlohmann::json& payload)
{
    return base64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64Url(payload.dump()) + "." + base64Url("signature");
}

inline std::int64_t unixSeconds(std::chrono::system_clock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

/// Claims of a valid access token of a signed-in user.
inline nlohmann::json accessClaims(std::int64_t exp)
{
    return {{"id", "acc-7f3e"}, {"kind", "user"}, {"credential", {{"kind", "qr"}}}, {"exp", exp}};
}

/// Claims of a valid refresh token; "credential"."token" is the refresh secret.
inline nlohmann::json refreshClaims(std::int64_t exp)
{
    return {{"credential", {{"kind", "email"}, {"token", "rt-SECRET-91b2"}}}, {"exp", exp}};
}

} // namespace murmurix::test
