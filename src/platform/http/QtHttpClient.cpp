#include "platform/http/QtHttpClient.h"

#include "platform/http/HttpDate.h"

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

QNetworkRequest makeRequest(const QUrl& url, QNetworkRequest::RedirectPolicy redirects)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, redirects);
    return request;
}

int statusOf(QNetworkReply* reply)
{
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
}

// Why this client ended an exchange itself; the reply's own outcome no longer counts.
using Refusal = std::shared_ptr<std::optional<HttpError>>;

void refuse(QNetworkReply* reply, const Refusal& refusal, HttpError error)
{
    if (*refusal)
        return;
    *refusal = std::move(error);
    reply->abort();
}

// A reply's outcome: the status when an answer arrived, or the transport failure.
struct Outcome {
    std::optional<int> status;
    std::optional<HttpError> transport;
};

Outcome outcomeOf(QNetworkReply* reply, bool timedOut, const std::optional<HttpError>& refused = std::nullopt)
{
    Outcome outcome;
    QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid())
        outcome.status = status.toInt();
    if (refused) {
        outcome.transport = refused;
        return outcome;
    }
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

// The redirect Qt refused to follow (to another origin), as this client's error.
std::optional<HttpError> refusedRedirect(QNetworkReply* reply)
{
    if (reply->error() != QNetworkReply::InsecureRedirectError)
        return std::nullopt;
    QUrl target = reply->url().resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
    return redirectedTo(target.toString().toStdString(), statusOf(reply));
}

// Takes the answer's body out of the reply as it arrives, and refuses it once its length, told
// or received, passes maxResponseBytes. Qt reads at most `readAhead` bytes ahead of it, so the
// body is never held much beyond the cap.
std::shared_ptr<QByteArray> collectCappedBody(QNetworkReply* reply, const Refusal& refusal)
{
    constexpr qint64 readAhead = 256 * 1024;
    const auto limit = static_cast<qint64>(maxResponseBytes);
    auto body = std::make_shared<QByteArray>();
    reply->setReadBufferSize(readAhead);
    auto tooLarge = [reply, refusal] {
        refuse(reply, refusal, HttpError{HttpError::Kind::tooLarge, std::nullopt, statusOf(reply), {}});
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge, limit] {
        QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit)
            tooLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, tooLarge, limit] {
        if (body->size() + reply->bytesAvailable() > limit)
            return tooLarge();
        body->append(reply->readAll());
    });
    return body;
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
    // A followed redirect takes the request's headers along, the Authorization among them: it
    // may lead only to the same scheme, host and port.
    QNetworkRequest qrequest = makeRequest(url, QNetworkRequest::SameOriginRedirectPolicy);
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
    auto refusal = std::make_shared<std::optional<HttpError>>();
    std::shared_ptr<QByteArray> answer = collectCappedBody(reply, refusal);
    Method method = request.method;
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, w, refusal, answer, method, onResponse = std::move(onResponse)] {
        w->stop();
        reply->deleteLater();
        if (!*refusal)
            *refusal = refusedRedirect(reply);
        Outcome outcome = outcomeOf(reply, w->fired(), *refusal);
        HttpResponse response;
        if (outcome.transport) {
            response.status = outcome.status;
            response.error = outcome.transport;
        } else {
            answer->append(reply->readAll());
            response = decodeResponse(*outcome.status, method, answer->toStdString());
        }
        if (outcome.status)
            response.date = parseHttpDate(reply->rawHeader("Date").toStdString());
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

    // A pre-signed address is the one place the recording may go.
    QNetworkRequest qrequest = makeRequest(qurl, QNetworkRequest::ManualRedirectPolicy);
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
    // The answer's body is not used: drop it as it arrives instead of keeping it.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, w, onDone = std::move(onDone)] {
        w->stop();
        reply->deleteLater();
        Outcome outcome = outcomeOf(reply, w->fired());
        UploadResult result{outcome.status, outcome.transport};
        QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        if (!result.error && target.isValid())
            result.error = redirectedTo(reply->url().resolved(target.toUrl()).toString().toStdString(), *outcome.status);
        else if (!result.error && (*outcome.status < 200 || *outcome.status > 299))
            result.error = HttpError{HttpError::Kind::unacceptableStatus, std::nullopt, *outcome.status, {}};
        onDone(std::move(result));
    });
}

} // namespace murmurix::http
