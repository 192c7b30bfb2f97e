#pragma once

#include "platform/http/HttpTypes.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

namespace murmurix::server {

/// The API client's failure.
class ApiError {
public:
    enum class Kind {
        httpError,           // the exchange completed with a status outside 200..299, or with a
                             // success whose body is the API's error (errorInAnswer)
        networkError,        // a transport or decoding failure not covered below
        failedToFormRequest, // never produced
        malformedResponse,   // a successful answer of the wrong shape (auth, account, QR), or too large
        parsingFailed,       // a successful answer the sign-upload or job model can't be built from
        notConnected,        // no connection (includes a timeout)
        cantReachServer,     // the server can't be reached
        generic,             // never produced
    };

    static ApiError httpError(int code, std::string details) { return ApiError(Kind::httpError, code, std::move(details)); }
    static ApiError networkError(http::HttpError error)
    {
        ApiError e(Kind::networkError);
        e.network_ = std::move(error);
        return e;
    }
    explicit ApiError(Kind kind) : kind_(kind) {}

    Kind kind() const { return kind_; }
    /// httpError: the status (0 without an HTTP answer).
    int code() const { return code_; }
    /// httpError: the server's message or "unknown".
    const std::string& details() const { return details_; }
    /// networkError: the HTTP client's own error.
    const std::optional<http::HttpError>& underlying() const { return network_; }

    /// What users are shown for any API failure: nothing.
    std::string localizedDescription() const { return ""; }
    /// For logs: the case and its payload (a long server message cut to a few KB).
    std::string debugDescription() const;

    bool operator==(const ApiError& other) const
    {
        return kind_ == other.kind_ && code_ == other.code_ && details_ == other.details_;
    }

private:
    ApiError(Kind kind, int code, std::string details) : kind_(kind), code_(code), details_(std::move(details)) {}

    Kind kind_;
    int code_ = 0;
    std::string details_;
    std::optional<http::HttpError> network_;
};

/// The ApiError for one exchange, or nothing when it succeeded: a transport failure is
/// classified by its system code, an answer too large to take is `malformedResponse`, a refused
/// redirect and a decoding failure are `networkError`, a non-2xx answer is
/// `httpError` with the message under "error"."message" of a JSON object body. Prints the
/// decoded body of a non-2xx answer (its first few KB and its size). Pure apart from that line.
std::optional<ApiError> mapError(const std::optional<http::HttpError>& error, std::optional<int> status,
                                 const nlohmann::json* object);

/// The failure that an answer reporting success states in its body: an object whose "error"
/// member is an object (the API's error shape) gives `httpError` with code 200 and the message
/// under "error"."message" (or "unknown"), and prints the body as mapError does; any other body
/// gives nothing. For the answers a success must not be taken on trust from: the thread, whose
/// body is otherwise unused, and the job and the upload address, which such a body may still
/// hold.
std::optional<ApiError> errorInAnswer(const nlohmann::json& body);

/// Any failure a server call can end with: the API client's, or the HTTP client's own (a
/// failed file upload).
using ServiceError = std::variant<ApiError, http::HttpError>;

/// The user-facing text of a failure: "" for an ApiError, the HTTP client's text otherwise.
std::string localizedDescription(const ServiceError& error);
std::string debugDescription(const ServiceError& error);

} // namespace murmurix::server
