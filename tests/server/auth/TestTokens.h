#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace murmurix::test {

inline std::string base64Url(const std::string& bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(digits[(buffer >> bits) & 0x3F]);
        }
    }
    if (bits > 0)
        out.push_back(digits[(buffer << (6 - bits)) & 0x3F]);
    return out;
}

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
