#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace murmurix::jwt {

enum class JwtError {
    /// Not three dot-separated parts.
    malformedParts,
    /// A part holds characters outside base64url, or a length no base64 text can have.
    badBase64,
    /// The header or payload is not JSON text.
    badJson,
    /// The header or payload is JSON but not an object.
    notAnObject,
    /// The payload has no claim of that name.
    missingClaim,
    /// The claim exists but has the wrong type or an unusable value.
    badClaim,
};

/// A decoding failure: what went wrong, in words. Messages never quote the token or its claims:
/// tokens are credentials.
struct JwtFailure {
    JwtError error;
    std::string message;
};

/// Either a value or the failure that prevented it.
template <typename T>
class JwtResult {
public:
    JwtResult(T value) : state_(std::move(value)) {}
    JwtResult(JwtFailure failure) : state_(std::move(failure)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<T>(state_); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const JwtFailure& failure() const { return std::get<JwtFailure>(state_); }

private:
    std::variant<T, JwtFailure> state_;
};

/// A JSON Web Token taken apart. The signature is never verified, and nothing about expiry,
/// issuer or audience is checked here: callers decide what the claims mean.
class DecodedJwt {
public:
    DecodedJwt(nlohmann::json header, nlohmann::json payload) : header_(std::move(header)), payload_(std::move(payload)) {}

    const nlohmann::json& header() const { return header_; }
    const nlohmann::json& payload() const { return payload_; }

    /// The payload claim `name`, or null when the payload has no such key.
    const nlohmann::json* claim(std::string_view name) const;
    /// The expiry: the numeric "exp" claim, seconds since 1970-01-01 00:00:00 UTC; a date later
    /// than the clock holds is clamped to its latest one, one too early for it is refused.
    JwtResult<std::chrono::system_clock::time_point> expiresAt() const;

private:
    nlohmann::json header_;
    nlohmann::json payload_;
};

/// Splits `token` into its three dot-separated base64url parts and decodes the header and the
/// payload, each of which must be a JSON object. The signature part must be base64url text but
/// is not decoded. Pure; any thread.
JwtResult<DecodedJwt> decode(std::string_view token);

/// Decodes base64url text (RFC 4648 section 5), with or without "=" padding; nothing when the
/// text is not base64url.
std::optional<std::string> decodeBase64Url(std::string_view text);

} // namespace murmurix::jwt
