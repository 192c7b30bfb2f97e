#include "platform/http/QtHttpClient.h"

#include <QFile>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace murmurix::http {

QtHttpClient::QtHttpClient(runtime::Scheduler& scheduler, std::chrono::milliseconds timeout)
    : scheduler_(scheduler), timeout_(timeout)
{
    // Time limits are ours (through the scheduler); Qt's own transfer timeout stays off.
    manager_.setTransferTimeout(0);
}

QtHttpClient::~QtHttpClient()
{
    for (QNetworkReply* reply : manager_.findChildren<QNetworkReply*>()) {
        reply->disconnect();
        reply->abort();
    }
}

std::optional<UrlErrorCode> QtHttpClient::transportFailure(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    switch (error) {
    case E::NoError: return std::nullopt;
    case E::ConnectionRefusedError: return UrlErrorCode::cannotConnectToHost;
    case E::RemoteHostClosedError: return UrlErrorCode::networkConnectionLost;
    case E::HostNotFoundError: return UrlErrorCode::cannotFindHost;
    case E::TimeoutError: return UrlErrorCode::timedOut;
    case E::OperationCanceledError: return UrlErrorCode::cancelled;
    case E::SslHandshakeFailedError: return UrlErrorCode::secureConnectionFailed;
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError: return UrlErrorCode::notConnectedToInternet;
    case E::TooManyRedirectsError: return UrlErrorCode::httpTooManyRedirects;
    case E::InsecureRedirectError: return UrlErrorCode::badServerResponse;
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::ProxyAuthenticationRequiredError:
    case E::UnknownProxyError: return UrlErrorCode::cannotConnectToHost;
    case E::ProtocolUnknownError: return UrlErrorCode::unsupportedURL;
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure: return UrlErrorCode::badServerResponse;
    case E::UnknownNetworkError: return UrlErrorCode::unknown;
    default:
        // Content and server errors (4xx/5xx) come with a completed answer: not a transport failure.
        return std::nullopt;
    }
}

std::shared_ptr<RequestTimeout> QtHttpClient::watch(QNetworkReply* reply)
{
    // Held by the reply's connections: it lives as long as the reply.
    auto timeout = std::make_shared<RequestTimeout>(scheduler_, timeout_, [reply = QPointer<QNetworkReply>(reply)] {
        if (reply)
            reply->abort();
    });
    auto progressed = [timeout](qint64, qint64) { timeout->progress(); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, progressed);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, progressed);
    return timeout;
}

namespace {

QNetworkRequest makeRequest(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

// A reply's outcome: the status when an answer arrived, or the transport failure.
struct Outcome {
    std::optional<int> status;
    std::optional<HttpError> transport;
};

Outcome outcomeOf(QNetworkReply* reply, bool timedOut)
{
    Outcome outcome;
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        outcome.status = status.toInt();
    std::optional<UrlErrorCode> failure = QtHttpClient::transportFailure(reply->error());
    // Qt reports some statuses as protocol errors (400 as ProtocolInvalidOperationError): with an
    // answer in hand only a failure of the connection itself is a transport failure.
    if (outcome.status && reply->error() >= QNetworkReply::ProxyConnectionRefusedError)
        failure.reset();
    if (timedOut)
        failure = UrlErrorCode::timedOut;
    if (failure)
        outcome.transport = HttpError{HttpError::Kind::transport, failure, outcome.status.value_or(0),
                                      reply->errorString().toStdString()};
    else if (!outcome.status)
        outcome.transport = HttpError{HttpError::Kind::transport, UrlErrorCode::badServerResponse, 0,
                                      reply->errorString().toStdString()};
    return outcome;
}

std::optional<HttpError> invalidUrl(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return HttpError{HttpError::Kind::transport, UrlErrorCode::badURL, 0, "Invalid address"};
    // Qt would also read and write local files (file:) and other schemes: this client speaks HTTP.
    if (url.scheme() != "http" && url.scheme() != "https")
        return HttpError{HttpError::Kind::transport, UrlErrorCode::unsupportedURL, 0,
                         "Not an HTTP address (scheme " + url.scheme().toStdString() + ")"};
    return std::nullopt;
}

} // namespace

void QtHttpClient::send(HttpRequest request, ResponseHandler onResponse)
{
    QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
    if (auto bad = invalidUrl(url)) {
        scheduler_.post([onResponse = std::move(onResponse), error = *bad] {
            HttpResponse response;
            response.error = error;
            onResponse(std::move(response));
        });
        return;
    }
    QByteArray body;
    bool hasBody = false;
    if (request.parameters) {
        if (parametersInQuery(request.method)) {
            std::string query = encodeQuery(*request.parameters);
            if (!query.empty())
                url.setQuery(QString::fromStdString(query), QUrl::StrictMode);
        } else {
            body = QByteArray::fromStdString(request.parameters->dump());
            hasBody = true;
        }
    }
    QNetworkRequest qrequest = makeRequest(url);
    for (const auto& [name, value] : request.headers)
        qrequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    if (hasBody)
        qrequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");

    QByteArray verb = QByteArray::fromStdString(methodName(request.method));
    QNetworkReply* reply = nullptr;
    if (request.method == Method::get)
        reply = manager_.get(qrequest);
    else if (request.method == Method::head)
        reply = manager_.head(qrequest);
    else if (hasBody)
        reply = manager_.sendCustomRequest(qrequest, verb, body);
    else
        reply = manager_.sendCustomRequest(qrequest, verb);

    auto w = watch(reply);
    Method method = request.method;
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, w, method, onResponse = std::move(onResponse)] {
        w->stop();
        reply->deleteLater();
        Outcome outcome = outcomeOf(reply, w->fired());
        HttpResponse response;
        if (outcome.transport) {
            response.status = outcome.status;
            response.error = outcome.transport;
        } else {
            response = decodeResponse(*outcome.status, method, reply->readAll().toStdString());
        }
        onResponse(std::move(response));
    });
}

void QtHttpClient::upload(std::string filePath, std::string url, ProgressHandler onProgress, UploadHandler onDone)
{
    QUrl qurl(QString::fromStdString(url), QUrl::StrictMode);
    auto fail = [this, &onDone](HttpError error) {
        scheduler_.post([onDone = std::move(onDone), error] { onDone(UploadResult{std::nullopt, error}); });
    };
    if (auto bad = invalidUrl(qurl))
        return fail(*bad);
    auto file = std::make_unique<QFile>(QString::fromStdString(filePath));
    if (!file->exists())
        return fail(HttpError{HttpError::Kind::transport, UrlErrorCode::fileDoesNotExist, 0, "No file at " + filePath});
    if (!file->open(QIODevice::ReadOnly))
        return fail(HttpError{HttpError::Kind::transport, UrlErrorCode::noPermissionsToReadFile, 0,
                              file->errorString().toStdString()});

    QNetworkRequest qrequest = makeRequest(qurl);
    // Qt insists on a content type for a body; a pre-signed address accepts any.
    qrequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    QNetworkReply* reply = manager_.put(qrequest, file.get());
    file->setParent(reply);
    file.release();

    auto w = watch(reply);
    if (onProgress) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [onProgress](qint64 sent, qint64 total) {
            if (total > 0)
                onProgress(double(sent) / double(total));
        });
    }
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, w, onDone = std::move(onDone)] {
        w->stop();
        reply->deleteLater();
        reply->readAll();
        Outcome outcome = outcomeOf(reply, w->fired());
        UploadResult result{outcome.status, outcome.transport};
        if (!result.error && (*outcome.status < 200 || *outcome.status > 299))
            result.error = HttpError{HttpError::Kind::unacceptableStatus, std::nullopt, *outcome.status, {}};
        onDone(std::move(result));
    });
}

} // namespace murmurix::http
