/*
 * Helpers shared by the HTTP client: names for methods and error codes, the readable text of an
 * HttpError, decoding of a finished answer's body into JSON, and a form-style query encoder for
 * parameters. decodeResponse screens a body in a fixed order (size, then emptiness, then nesting
 * depth, then parsing), so each refusal is decided before any costlier step. abbreviated bounds
 * every server-supplied text that ends up in a message. originText reduces an address to its
 * scheme, host and port.
 */
#include "platform/http/HttpTypes.h"

#include "platform/jsonlimit/JsonNesting.h"

#include <QByteArray>
#include <QUrl>

namespace murmurix::http {

std::string methodName(Method method)
{
    switch (method) {
    case Method::get: return "GET";
    case Method::head: return "HEAD";
    case Method::post: return "POST";
    case Method::put: return "PUT";
    case Method::patch: return "PATCH";
    case Method::del: return "DELETE";
    }
    // Reached only for a value outside the enumerators, and falls back to GET.
    return "GET";
}

std::string urlErrorName(UrlErrorCode code)
{
    switch (code) {
    case UrlErrorCode::unknown: return "unknown";
    case UrlErrorCode::cancelled: return "cancelled";
    case UrlErrorCode::badURL: return "badURL";
    case UrlErrorCode::unsupportedURL: return "unsupportedURL";
    case UrlErrorCode::timedOut: return "timedOut";
    case UrlErrorCode::cannotFindHost: return "cannotFindHost";
    case UrlErrorCode::cannotConnectToHost: return "cannotConnectToHost";
    case UrlErrorCode::networkConnectionLost: return "networkConnectionLost";
    case UrlErrorCode::dnsLookupFailed: return "dnsLookupFailed";
    case UrlErrorCode::httpTooManyRedirects: return "httpTooManyRedirects";
    case UrlErrorCode::notConnectedToInternet: return "notConnectedToInternet";
    case UrlErrorCode::callIsActive: return "callIsActive";
    case UrlErrorCode::secureConnectionFailed: return "secureConnectionFailed";
    case UrlErrorCode::badServerResponse: return "badServerResponse";
    case UrlErrorCode::fileDoesNotExist: return "fileDoesNotExist";
    case UrlErrorCode::noPermissionsToReadFile: return "noPermissionsToReadFile";
    }
    return "unknown";
}

std::string HttpError::description() const
{
    std::string text;
    switch (kind) {
    case Kind::transport:
        text = "Transport failure (" + urlErrorName(urlError.value_or(UrlErrorCode::unknown)) + ")";
        break;
    case Kind::emptyBody:
        text = "Empty response body (status " + std::to_string(status) + ")";
        break;
    case Kind::invalidJson:
        text = "Response is not JSON (status " + std::to_string(status) + ")";
        break;
    case Kind::unacceptableStatus:
        text = "Unacceptable status " + std::to_string(status);
        break;
    case Kind::redirected:
        text = "Refused a redirect (status " + std::to_string(status) + ")";
        break;
    case Kind::tooLarge:
        // maxResponseBytes is 4 * 1024 * 1024, so this reads "larger than 4194304 bytes".
        text = "Response larger than " + std::to_string(maxResponseBytes) + " bytes (status " + std::to_string(status) + ")";
        break;
    }
    // The system's text may quote what the server sent (a reason phrase, an address).
    if (!message.empty())
        text += ": " + abbreviated(message, 512);
    return text;
}

bool parametersInQuery(Method method)
{
    return method == Method::get || method == Method::head || method == Method::del;
}

HttpResponse decodeResponse(int status, Method method, const std::string& body)
{
    HttpResponse response;
    response.status = status;
    // Checked first, so an oversized body is never scanned for depth or parsed.
    if (body.size() > maxResponseBytes) {
        response.error = HttpError{HttpError::Kind::tooLarge, std::nullopt, status, {}};
        return response;
    }
    if (body.empty()) {
        // The value stays a default-constructed json, which is null, and no error is set.
        if (status == 204 || status == 205 || method == Method::head)
            return response;
        response.error = HttpError{HttpError::Kind::emptyBody, std::nullopt, status, {}};
        return response;
    }
    // The depth scan runs before parsing, so the recursive parser never meets a body nested deeper
    // than the limit.
    if (!jsonlimit::nestingWithin(body)) {
        response.error = HttpError{HttpError::Kind::invalidJson, std::nullopt, status,
                                   "nested deeper than " + std::to_string(jsonlimit::maxNestingDepth) + " levels"};
        return response;
    }
    try {
        response.value = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        response.value = nullptr;
        // The parser quotes the token it stopped at, which may be most of the body.
        response.error = HttpError{HttpError::Kind::invalidJson, std::nullopt, status, abbreviated(e.what(), 512)};
    }
    return response;
}

std::string abbreviated(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t cut = maxBytes;
    // Bytes of the form 10xxxxxx continue a UTF-8 sequence. Stepping back past them lands the cut
    // on a sequence's first byte, which is then excluded. For example, with maxBytes 4 and "abcé…"
    // (é at bytes 3 and 4), text[4] is a continuation byte, so the cut moves to 3 and keeps "abc".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

namespace {

int defaultPort(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // The -1 makes QUrl::port report -1 when neither the URL nor its scheme gives a port.
    return scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
}

} // namespace

std::string originText(const std::string& url)
{
    QUrl parsed(QString::fromStdString(url));
    if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
        return "an invalid address";
    QString origin = parsed.scheme() + "://" + parsed.host(QUrl::FullyEncoded) + ":" +
                     QString::number(parsed.port(defaultPort(parsed)));
    // The address came from a server: a host name may be as long as it likes.
    return abbreviated(origin.toStdString(), 256);
}

HttpError redirectedTo(const std::string& target, int status)
{
    return HttpError{HttpError::Kind::redirected, std::nullopt, status, "to " + originText(target)};
}

namespace {

std::string scalarText(const nlohmann::json& value)
{
    // Strings go in raw, null as an empty value, and numbers and booleans as their JSON text (true
    // gives "true").
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return "";
    return value.dump();
}

std::string percent(const std::string& text)
{
    // Every byte outside the unreserved set is escaped, brackets included, so "a[b]" becomes
    // "a%5Bb%5D".
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

void appendPairs(std::string& out, const std::string& key, const nlohmann::json& value)
{
    // Objects and arrays recurse, extending the key, and an empty one adds no pair. For example,
    // {"a":{"b":[1,2]}} gives a[b][]=1 and a[b][]=2, each key then percent-encoded.
    if (value.is_object()) {
        for (const auto& [sub, inner] : value.items())
            appendPairs(out, key + "[" + sub + "]", inner);
        return;
    }
    if (value.is_array()) {
        for (const auto& inner : value)
            appendPairs(out, key + "[]", inner);
        return;
    }
    if (!out.empty())
        out += '&';
    out += percent(key) + "=" + percent(scalarText(value));
}

} // namespace

std::string encodeQuery(const nlohmann::json& parameters)
{
    std::string out;
    // Anything but an object at the top level, an array or a scalar included, encodes to an empty
    // string.
    if (!parameters.is_object())
        return out;
    for (const auto& [key, value] : parameters.items())
        appendPairs(out, key, value);
    return out;
}

} // namespace murmurix::http
