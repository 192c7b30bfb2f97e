#pragma once

#include "foundation/PlistValue.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

// The API's answers, parsed by hand from the decoded JSON object: a required key that is
// missing, null or of another type fails the whole parse (nothing is returned); an optional key
// of the wrong kind is simply absent; unknown keys are ignored.

namespace murmurix::server {

// Size bounds of what the API sends. Each is far above any real value; a larger one is no value
// of the API, and the answer holding it fails to parse as a whole.
/// A JSON Web Token: a few hundred bytes to a few KB.
inline constexpr std::size_t maxTokenBytes = 16 * 1024;
/// An identifier: an account id, a QR code id.
inline constexpr std::size_t maxIdBytes = 256;
/// An e-mail address: 64 bytes before the "@", 255 after it.
inline constexpr std::size_t maxEmailBytes = 320;
/// What a diagnostic line shows of a single value the server sent.
inline constexpr std::size_t maxPrintedValueBytes = 256;

/// Whether a value from the server can be one segment of a request path as it is: 1 to
/// maxIdBytes unreserved characters (letters, digits, "-", ".", "_", "~"), and neither "." nor
/// "..", which address another path. Pure.
bool isPathSegment(const std::string& value);

/// The id and the e-mail are bounded by maxIdBytes and maxEmailBytes.
struct ApiAccount {
    enum class Kind { unknown, anonymous, user };

    std::string id;
    Kind kind = Kind::unknown;
    std::optional<std::string> email;

    static std::optional<ApiAccount> fromJson(const nlohmann::json& object);
    bool operator==(const ApiAccount&) const = default;
};

std::optional<ApiAccount::Kind> apiAccountKindFromRaw(const std::string& raw);
std::string rawValue(ApiAccount::Kind kind);

/// Answer of every sign-in call; each token at most maxTokenBytes.
struct ApiAuthTokens {
    std::string authToken;
    std::string refreshToken;

    static std::optional<ApiAuthTokens> fromJson(const nlohmann::json& object);
    bool operator==(const ApiAuthTokens&) const = default;
};

/// Answer of the token refresh; the token at most maxTokenBytes.
struct ApiAuthShort {
    std::string authToken;

    static std::optional<ApiAuthShort> fromJson(const nlohmann::json& object);
    bool operator==(const ApiAuthShort&) const = default;
};

struct ApiAuthQrCode {
    std::string id; // goes into the path of the status check: a path segment (isPathSegment)
    std::string title;
    double expireTime = 0; // seconds since 1970, by the server's clock
    bool isActive = false;
    /// Not part of the JSON: the server's time when it answered (the answer's "Date" header),
    /// when it sent a usable one. The code's lifetime is measured against it, since this
    /// computer's clock may be off by minutes or hours.
    std::optional<std::chrono::system_clock::time_point> serverDate;

    static std::optional<ApiAuthQrCode> fromJson(const nlohmann::json& object);
    bool operator==(const ApiAuthQrCode&) const = default;
};

struct ApiAuthQrCheck {
    bool isAttachedToAccount = false;
    bool isValidForAuth = false;
    bool wasAuthorized = false;

    static std::optional<ApiAuthQrCheck> fromJson(const nlohmann::json& object);
    bool operator==(const ApiAuthQrCheck&) const = default;
};

struct ApiSignedUpload {
    std::string fileKey;
    std::string uploadUrl;

    static std::optional<ApiSignedUpload> fromJson(const nlohmann::json& object);
    bool operator==(const ApiSignedUpload&) const = default;
};

struct ApiTranscribeJob {
    enum class State { done, error, processing };

    std::string id;
    State state = State::processing;
    std::optional<std::string> resultText;
    std::optional<std::string> resultTitle;
    std::optional<std::string> resultLanguage;
    /// Seconds; a value that is no plausible duration is read as absent (and logged).
    std::optional<double> predictedDuration;
    std::optional<std::string> engineId;

    static std::optional<ApiTranscribeJob> fromJson(const nlohmann::json& object);

    /// Stored form, so that a queued recording keeps the job its thread is created from.
    /// Absent optionals are stored as null.
    foundation::PlistValue toStorable() const;
    static std::optional<ApiTranscribeJob> fromStorable(const std::optional<foundation::PlistValue>& form);

    bool operator==(const ApiTranscribeJob&) const = default;
};

/// `seconds` when it can be the length of a recording or of its transcription: finite, not
/// negative and at most a week; nothing otherwise.
std::optional<double> plausibleDuration(double seconds);

std::optional<ApiTranscribeJob::State> apiTranscribeJobStateFromRaw(const std::string& raw);
std::string rawValue(ApiTranscribeJob::State state);

} // namespace murmurix::server
