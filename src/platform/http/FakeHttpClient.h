#pragma once

#include "platform/http/HttpClient.h"
#include "platform/runtime/Scheduler.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murmurix::http {

/// A scripted HttpClient for unit tests. Answers are delivered through the scheduler (so a
/// VirtualScheduler decides when), bodies go through the same decoding as the real client, and
/// the timeout works as in the real client: an answer slower than the timeout, or one that
/// never comes, ends as a `timedOut` transport failure.
class FakeHttpClient final : public HttpClient {
public:
    /// One scripted answer.
    struct Answer {
        int status = 200;
        std::string body;
        std::optional<UrlErrorCode> failure; // a transport failure instead of an answer
        std::chrono::milliseconds delay{0};
        bool never = false; // no answer at all
        std::optional<std::string> redirectTarget; // a redirect the client refuses to follow

        static Answer json(int status, std::string body) { return Answer{status, std::move(body), {}, {}, false, {}}; }
        static Answer transport(UrlErrorCode code) { return Answer{0, {}, code, {}, false, {}}; }
        static Answer hang() { return Answer{0, {}, {}, {}, true, {}}; }
        /// A redirect to another origin: the request ends with a `redirected` error.
        static Answer redirect(int status, std::string target) { return Answer{status, {}, {}, {}, false, std::move(target)}; }
        Answer after(std::chrono::milliseconds by) const
        {
            Answer copy = *this;
            copy.delay = by;
            return copy;
        }
    };

    /// What a request looked like when it was sent. For uploads, `body` holds the file's bytes.
    struct Recorded {
        HttpRequest request;
        std::string body;
    };

    using Handler = std::function<Answer(const Recorded&)>;

    explicit FakeHttpClient(runtime::Scheduler& scheduler, std::chrono::milliseconds timeout = defaultTimeout);

    void send(HttpRequest request, ResponseHandler onResponse) override;
    void upload(std::string filePath, std::string url, ProgressHandler onProgress, UploadHandler onDone) override;

    /// Answers are taken from the queue first, in order; when it is empty the handler decides;
    /// without a handler the answer is 200 "{}".
    void enqueue(Answer answer) { queue_.push_back(std::move(answer)); }
    void setHandler(Handler handler) { handler_ = std::move(handler); }

    const std::vector<Recorded>& requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }

private:
    Answer next(const Recorded& recorded);
    void deliver(const Answer& answer, std::function<void(std::optional<int>, std::string, std::optional<HttpError>)> done);

    runtime::Scheduler& scheduler_;
    std::chrono::milliseconds timeout_;
    std::deque<Answer> queue_;
    Handler handler_;
    std::vector<Recorded> requests_;
};

} // namespace murmurix::http
