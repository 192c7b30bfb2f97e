#pragma once

#include <QByteArray>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace murmurix::apiserver {

/// One received HTTP request, copied out of the server's connection so that it can be handled
/// later (an injected delay) and by plain functions.
struct HttpRequest {
    std::string method;                         ///< "GET", "POST", "PUT", ...
    std::string path;                           ///< as received: percent-encoded, no query
    std::vector<std::string> segments;          ///< path split at "/", each percent-decoded
    std::map<std::string, std::string> headers; ///< names in lower case
    QByteArray body;

    std::string header(const std::string& lowerCaseName) const
    {
        auto it = headers.find(lowerCaseName);
        return it == headers.end() ? std::string() : it->second;
    }
};

/// What the server answers: a status, a body (sent as is) and its content type.
struct HttpReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
};

/// A JSON answer with the given status.
HttpReply jsonReply(int status, const nlohmann::json& body);
/// The error answer the client reads: {"error": {"message": message}}.
HttpReply errorReply(int status, const std::string& message);
/// An answer without a body.
HttpReply emptyReply(int status);

} // namespace murmurix::apiserver
