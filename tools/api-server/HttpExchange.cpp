/*
 * Builds the three reply shapes the server sends: JSON, JSON error and bodyless.
 */
#include "api-server/HttpExchange.h"

namespace murmurix::apiserver {

HttpReply jsonReply(int status, const nlohmann::json& body)
{
    return {status, QByteArray::fromStdString(body.dump()), "application/json"};
}

HttpReply errorReply(int status, const std::string& message)
{
    return jsonReply(status, {{"error", {{"message", message}}}});
}

HttpReply emptyReply(int status)
{
    // The empty content type means send() writes no Content-Type header for this reply.
    return {status, {}, {}};
}

} // namespace murmurix::apiserver
