#pragma once

#include "platform/http/FakeHttpClient.h"
#include "support/FaultQueue.h"

#include <string>

namespace murmurix::test {

/// A scripted server's usual answer on the upload road: an upload address, the file stored, a
/// transcription job under way, the thread made; each named after the number of requests sent so
/// far. Any other address is not found.
inline http::FakeHttpClient::Answer uploadRoadAnswer(const http::FakeHttpClient& http,
                                                     const http::FakeHttpClient::Recorded& sent)
{
    using Answer = http::FakeHttpClient::Answer;
    const std::string& url = sent.request.url;
    const std::string n = std::to_string(http.requests().size());
    if (endsWith(url, "/v2/storage/sign-upload"))
        return Answer::json(200, R"({"fileKey":"key-)" + n + R"(","uploadUrl":"http://127.0.0.1:9/put/)" + n + R"("})");
    if (sent.request.method == http::Method::put)
        return Answer::json(200, "");
    if (endsWith(url, "/v2/jobs/transcribe"))
        return Answer::json(200, R"({"id":"job-)" + n + R"(","state":"processing","predictedDuration":5})");
    if (endsWith(url, "/v2/threads"))
        return Answer::json(200, R"({"id":"thread-)" + n + R"("})");
    return Answer::json(404, R"({"error":{"message":"no route"}})");
}

} // namespace murmurix::test
