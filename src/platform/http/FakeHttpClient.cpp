/*
 * A scripted HTTP client for tests that records each request, picks an answer for it, and hands
 * that answer to the scheduler after its delay. An answer marked never, or one whose delay is at
 * least the timeout, ends as a timedOut transport failure once the timeout has passed. send
 * decodes bodies as the real client does. upload records the file's bytes as the body and turns
 * any non-2xx status into an error.
 */
#include "platform/http/FakeHttpClient.h"

#include <fstream>
#include <memory>
#include <sstream>

namespace murmurix::http {

FakeHttpClient::FakeHttpClient(runtime::Scheduler& scheduler, std::chrono::milliseconds timeout)
    : scheduler_(scheduler), timeout_(timeout)
{
}

// Answers come first from the FIFO queue, then from the handler, which sees the recorded request,
// and otherwise default to 200 with "{}".
FakeHttpClient::Answer FakeHttpClient::next(const Recorded& recorded)
{
    if (!queue_.empty()) {
        Answer answer = std::move(queue_.front());
        queue_.pop_front();
        return answer;
    }
    if (handler_)
        return handler_(recorded);
    return Answer::json(200, "{}");
}

void FakeHttpClient::deliver(const Answer& answer,
                             std::function<void(std::optional<int>, std::string, std::optional<HttpError>)> done)
{
    auto shared = std::make_shared<decltype(done)>(std::move(done));
    // The timeout check uses >=, so a delay equal to the timeout also times out: with a 60000 ms
    // timeout, a 60000 ms delay ends as timedOut at 60000 ms.
    if (answer.never || answer.delay >= timeout_) {
        scheduler_.after(timeout_, [shared] {
            (*shared)(std::nullopt, {},
                      HttpError{HttpError::Kind::transport, UrlErrorCode::timedOut, 0, "The request timed out."});
        });
        return;
    }
    // The answer is copied into the task because the caller's Answer is a local that is gone by
    // the time the task runs.
    scheduler_.after(answer.delay, [shared, answer] {
        if (answer.failure)
            (*shared)(std::nullopt, {}, HttpError{HttpError::Kind::transport, answer.failure, 0, "scripted failure"});
        else if (answer.redirectTarget)
            (*shared)(answer.status, {}, redirectedTo(*answer.redirectTarget, answer.status));
        else
            (*shared)(answer.status, answer.body, std::nullopt);
    });
}

void FakeHttpClient::send(HttpRequest request, ResponseHandler onResponse)
{
    // A body is recorded only when the request has parameters and its method does not carry them
    // in the query.
    Recorded recorded{request, request.parameters && !parametersInQuery(request.method) ? request.parameters->dump() : ""};
    requests_.push_back(recorded);
    Answer answer = next(recorded);
    Method method = request.method;
    deliver(answer, [method, onResponse = std::move(onResponse)](std::optional<int> status, std::string body,
                                                                  std::optional<HttpError> error) {
        if (error) {
            HttpResponse response;
            response.status = status;
            response.error = error;
            onResponse(std::move(response));
            return;
        }
        // A status is always present here, since every path without an error passes answer.status.
        onResponse(decodeResponse(*status, method, body));
    });
}

void FakeHttpClient::upload(std::string filePath, std::string url, ProgressHandler onProgress, UploadHandler onDone)
{
    std::ifstream file(filePath, std::ios::binary);
    if (!file) {
        // Posting the failure keeps the handler from running inside upload() itself.
        scheduler_.post([onDone = std::move(onDone), filePath] {
            onDone(UploadResult{std::nullopt, HttpError{HttpError::Kind::transport, UrlErrorCode::fileDoesNotExist, 0,
                                                        "No file at " + filePath}});
        });
        return;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    Recorded recorded{HttpRequest{url, Method::put, std::nullopt, {}}, bytes.str()};
    requests_.push_back(recorded);
    Answer answer = next(recorded);
    deliver(answer, [onProgress = std::move(onProgress), onDone = std::move(onDone)](
                        std::optional<int> status, std::string, std::optional<HttpError> error) {
        // Progress is reported once, as 1.0, and only when no error occurred.
        if (!error && onProgress)
            onProgress(1.0);
        UploadResult result{status, error};
        // For example, a scripted 404 becomes an unacceptableStatus error carrying 404.
        if (!error && (*status < 200 || *status > 299))
            result.error = HttpError{HttpError::Kind::unacceptableStatus, std::nullopt, *status, {}};
        onDone(std::move(result));
    });
}

} // namespace murmurix::http
