/*
 * Maps the outcome of one HTTP exchange to an ApiError and renders errors for logs. The server's
 * message is read only from the {"error": {"message": ...}} shape, with "unknown" standing in when
 * any part is missing or not text.
 */
#include "server/api/ApiError.h"

#include "foundation/Debug.h"

namespace murmurix::server {

namespace {

const char* kindName(ApiError::Kind kind)
{
    switch (kind) {
    case ApiError::Kind::httpError: return "httpError";
    case ApiError::Kind::networkError: return "networkError";
    case ApiError::Kind::failedToFormRequest: return "failedToFormRequest";
    case ApiError::Kind::malformedResponse: return "malformedResponse";
    case ApiError::Kind::parsingFailed: return "parsingFailed";
    case ApiError::Kind::notConnected: return "notConnected";
    case ApiError::Kind::cantReachServer: return "cantReachServer";
    case ApiError::Kind::generic: return "generic";
    }
    // Reached only for a value outside the listed kinds, so every input gets a name.
    return "generic";
}

// The "error" object of the API's error shape, {"error": {"message": "..."}}, when `body` has one.
const nlohmann::json* errorObject(const nlohmann::json& body)
{
    if (!body.is_object())
        return nullptr;
    auto found = body.find("error");
    // An "error" member that is a string or an array does not count, so {"error": "x"} is not the
    // error shape.
    return found != body.end() && found->is_object() ? &*found : nullptr;
}

// The message of the API's error shape, or "unknown".
std::string serverMessage(const nlohmann::json& body)
{
    const nlohmann::json* error = errorObject(body);
    if (!error)
        return "unknown";
    auto message = error->find("message");
    return message != error->end() && message->is_string() ? message->get<std::string>() : "unknown";
}

} // namespace

std::string ApiError::debugDescription() const
{
    // For an httpError this gives, e.g., ApiError.httpError(code: 404, details: not found); a
    // networkError adds the HTTP client's description in parentheses.
    std::string text = std::string("ApiError.") + kindName(kind_);
    if (kind_ == Kind::httpError)
        text += "(code: " + std::to_string(code_) + ", details: " + http::abbreviated(details_) + ")";
    if (network_)
        text += "(" + network_->description() + ")";
    return text;
}

std::optional<ApiError> mapError(const std::optional<http::HttpError>& error, std::optional<int> status,
                                 const nlohmann::json* object)
{
    using http::UrlErrorCode;
    // A transport failure takes precedence over any status that came with it.
    if (error) {
        // No answer of the API is that large: whatever it is, it is not what was asked for.
        if (error->kind == http::HttpError::Kind::tooLarge)
            return ApiError(ApiError::Kind::malformedResponse);
        if (error->kind == http::HttpError::Kind::transport && error->urlError) {
            switch (*error->urlError) {
            case UrlErrorCode::notConnectedToInternet:
            case UrlErrorCode::networkConnectionLost:
            case UrlErrorCode::timedOut:
            // These four give notConnected and the five below cantReachServer; any other system
            // code, or an HTTP error of another kind, falls through to networkError.
            case UrlErrorCode::cannotConnectToHost: return ApiError(ApiError::Kind::notConnected);
            case UrlErrorCode::callIsActive:
            case UrlErrorCode::cannotFindHost:
            case UrlErrorCode::dnsLookupFailed:
            case UrlErrorCode::httpTooManyRedirects:
            case UrlErrorCode::secureConnectionFailed: return ApiError(ApiError::Kind::cantReachServer);
            default: break;
            }
        }
        return ApiError::networkError(*error);
    }
    // No status at all counts as code 0, which lies outside 200..299 and so yields httpError(0,
    // ...). Examples: 204 gives nothing, 503 with {"error":{"message":"busy"}} gives
    // httpError(503, "busy"), and 503 with no object gives httpError(503, "unknown").
    int code = status.value_or(0);
    if (code >= 200 && code <= 299)
        return std::nullopt;
    foundation::Debug::shared().print(object ? http::abbreviated(object->dump()) : std::string("nil"));
    return ApiError::httpError(code, object ? serverMessage(*object) : "unknown");
}

std::optional<ApiError> errorInAnswer(const nlohmann::json& body)
{
    if (!errorObject(body))
        return std::nullopt;
    foundation::Debug::shared().print(http::abbreviated(body.dump()));
    // Code 200 marks a failure carried by an answer that otherwise reports success.
    return ApiError::httpError(200, serverMessage(body));
}

std::string localizedDescription(const ServiceError& error)
{
    if (auto api = std::get_if<ApiError>(&error))
        return api->localizedDescription();
    // The variant holds one of two types, so this branch covers every non-ApiError; both
    // descriptions give the HTTP client's text.
    return std::get<http::HttpError>(error).description();
}

std::string debugDescription(const ServiceError& error)
{
    if (auto api = std::get_if<ApiError>(&error))
        return api->debugDescription();
    return std::get<http::HttpError>(error).description();
}

} // namespace murmurix::server
