#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <optional>
#include <string>

namespace murmurix::apiserver {

/// JSON Web Tokens signed with HMAC-SHA256 (alg "HS256"), the way the stand-in issues and checks
/// the access and refresh tokens. Pure functions; safe from any thread.
namespace jwt {

/// Returns header.payload.signature, each part base64url without padding.
std::string sign(const nlohmann::json& claims, const QByteArray& key);

enum class VerifyError { Malformed, BadSignature };

struct Verified {
    std::optional<nlohmann::json> claims;  ///< set when the token is well formed and signed by key
    VerifyError error = VerifyError::Malformed;
};

/// Checks the form (three base64url parts, a JSON object payload, alg HS256) and the signature.
/// Expiry and the token's purpose are the caller's to judge.
Verified verify(const std::string& token, const QByteArray& key);

} // namespace jwt
} // namespace murmurix::apiserver
