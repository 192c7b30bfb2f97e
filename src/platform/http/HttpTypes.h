#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murmurix::http {

enum class Method { get, head, post, put, patch, del };

/// "GET", "POST", ...
std::string methodName(Method method);

/// The system's own reason for a transport failure, in the vocabulary callers map to their
/// errors (no connection, server unreachable, anything else).
enum class UrlErrorCode {
    unknown,
    cancelled,
    badURL,
    unsupportedURL,
    timedOut,
    cannotFindHost,
    cannotConnectToHost,
    networkConnectionLost,
    dnsLookupFailed,
    httpTooManyRedirects,
    notConnectedToInternet,
    callIsActive,
    secureConnectionFailed,
    badServerResponse,
    fileDoesNotExist,
    noPermissionsToReadFile,
};

std::string urlErrorName(UrlErrorCode code);

/// The HTTP client's own error.
struct HttpError {
    enum class Kind {
        /// The exchange did not complete; `urlError` says why.
        transport,
        /// The answer had no body where one was required (any status but 204/205, not HEAD).
        emptyBody,
        /// The body is not JSON.
        invalidJson,
        /// A file upload's answer had a status outside 200..299.
        unacceptableStatus,
        /// The server redirected to an address the request may not follow (another origin for
        /// a data request, any address for a file upload); `message` names the target's origin.
        redirected,
        /// The answer's body is larger than maxResponseBytes; it was refused while arriving.
        tooLarge,
    };

    Kind kind = Kind::transport;
    /// Present for transport failures (and for an unreadable upload file).
    std::optional<UrlErrorCode> urlError;
    /// The HTTP status when an answer arrived, else 0.
    int status = 0;
    /// Readable detail from the system or the decoder.
    std::string message;

    std::string description() const;
};

/// The largest answer body a data request accepts: every answer of the API is a few KB, so one
/// this large is no answer of it (and decoding it would take many times its size in memory).
inline constexpr std::size_t maxResponseBytes = 4 * 1024 * 1024;

/// One data request. `parameters` go into the query string for GET, HEAD and DELETE and
/// into a JSON body ("application/json") otherwise; absent parameters send neither.
struct HttpRequest {
    std::string url;
    Method method = Method::get;
    std::optional<nlohmann::json> parameters;
    std::vector<std::pair<std::string, std::string>> headers;
};

/// What a data request gives back. Exactly one of `error` and a decoded `value` is meaningful;
/// `status` is present whenever an HTTP answer arrived, also together with a decoding error.
struct HttpResponse {
    std::optional<int> status;
    nlohmann::json value; // null for an accepted empty body
    std::optional<HttpError> error;
    /// The server's time when it answered: its "Date" header, when that is a valid HTTP-date
    /// (parseHttpDate). Whole seconds.
    std::optional<std::chrono::system_clock::time_point> date;
};

/// What a file upload gives back: success is a 2xx answer; anything else carries an error.
struct UploadResult {
    std::optional<int> status;
    std::optional<HttpError> error;
};

using ResponseHandler = std::function<void(HttpResponse)>;
using ProgressHandler = std::function<void(double fractionCompleted)>;
using UploadHandler = std::function<void(UploadResult)>;

/// Decodes a completed exchange's body: JSON with top-level fragments; an empty body is valid
/// (as null) only for 204, 205 and HEAD. A body nested deeper than jsonlimit::maxNestingDepth is
/// `invalidJson`, like any other that is not usable JSON; one larger than maxResponseBytes is
/// `tooLarge`. Pure.
HttpResponse decodeResponse(int status, Method method, const std::string& body);

/// `text` for a diagnostic line: whole up to `maxBytes`, else its first `maxBytes` (not cutting
/// a UTF-8 sequence) followed by "... (N bytes)". Pure.
std::string abbreviated(const std::string& text, std::size_t maxBytes = 4096);

/// The origin of `url` ("scheme://host:port", the port always given) for a diagnostic line,
/// cut to a printable length; "an invalid address" when it has none. Pure.
std::string originText(const std::string& url);

/// The error of a redirect to `target` that the client would not follow: `redirected`, naming
/// only the target's origin (originText). Pure.
HttpError redirectedTo(const std::string& target, int status);

/// Form-style query string ("a=1&b=x%20y") of a JSON object's members; nested arrays and
/// objects use the bracket forms "k[]=v" and "k[sub]=v". Pure.
std::string encodeQuery(const nlohmann::json& parameters);

/// Whether `method` carries its parameters in the query string.
bool parametersInQuery(Method method);

} // namespace murmurix::http
