#pragma once

#include "platform/http/HttpClient.h"
#include "platform/http/RequestTimeout.h"
#include "platform/runtime/Scheduler.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <memory>

namespace murmurix::http {

/// HttpClient on one QNetworkAccessManager. Create and use on the main thread; the scheduler
/// must outlive the client. Requests still running when the client is destroyed are aborted
/// and their handlers never run.
class QtHttpClient final : public HttpClient {
public:
    explicit QtHttpClient(runtime::Scheduler& scheduler, std::chrono::milliseconds timeout = defaultTimeout);
    ~QtHttpClient() override;

    void send(HttpRequest request, ResponseHandler onResponse) override;
    void upload(std::string filePath, std::string url, ProgressHandler onProgress, UploadHandler onDone) override;

    /// The transport failure for a reply that ended with `error` (NoError gives nothing). Pure;
    /// public for tests.
    static std::optional<UrlErrorCode> transportFailure(QNetworkReply::NetworkError error);

private:
    /// The reply's timeout, restarted by its progress; it aborts the reply when it fires.
    std::shared_ptr<RequestTimeout> watch(QNetworkReply* reply);

    runtime::Scheduler& scheduler_;
    std::chrono::milliseconds timeout_;
    QNetworkAccessManager manager_;
};

} // namespace murmurix::http
