/*
 * An HTTP front end for StandInApi, built on Qt's QAbstractHttpServer and listening only on the
 * loopback interface. Each request is first copied into an HttpRequest. Control calls under
 * /__control/ go to handleControl, and every other call first consults the FaultTable. A fault
 * with a delay is answered later from a scheduler timer, whose id is kept in delayed_ so the
 * destructor can cancel it. answer() builds the reply from the API or from the fault, logs it, and
 * then either writes a hand-made HTTP/1.1 response or drops the connection partway through.
 */
#include "api-server/ApiServer.h"

#include "api-server/RequestChecks.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QLocale>
#include <QUrl>

namespace murmurix::apiserver {

using nlohmann::json;

namespace {

const char* methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        // Methods not listed here reach the handlers as "UNKNOWN", which no route is expected to
        // match.
        return "UNKNOWN";
    }
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // Any status not listed still gets a phrase, e.g. 418 goes out as "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

// An HTTP-date in its one current form: "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray httpDate(runtime::Clock::WallTime time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // The C locale keeps the day and month names in English whatever the machine's locale, and UTC
    // matches the fixed "GMT" suffix.
    return QLocale::c()
        .toString(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

bool isControl(const HttpRequest& request)
{
    // A prefix test: "/__control/state" counts as a control call, but "/__control" without the
    // trailing slash does not.
    return request.path.rfind("/__control/", 0) == 0;
}

} // namespace

HttpRequest toHttpRequest(const QHttpServerRequest& request)
{
    HttpRequest out;
    out.method = methodName(request.method());
    // The path keeps its percent-encoding, so faults and exact matches compare against the encoded
    // form, and the query string is left out.
    out.path = request.url().path(QUrl::FullyEncoded).toStdString();
    if (out.path.empty())
        out.path = "/";
    // Splitting keeps empty pieces: "/v2/jobs/a%20b" gives "", "v2", "jobs", "a b", so segments[0]
    // is always empty for a path that starts with "/".
    for (const QByteArray& segment : QByteArray::fromStdString(out.path).split('/'))
        out.segments.push_back(QUrl::fromPercentEncoding(segment).toStdString());
    for (const auto& [name, value] : request.headers())
        out.headers[name.toLower().toStdString()] = value.toStdString();
    out.body = request.body();
    return out;
}

// options_ is declared before api_, so it copies options before they are moved into api_;
// reordering those members would leave options_ with moved-from values.
ApiServer::ApiServer(runtime::Scheduler& scheduler, ApiServerOptions options, QObject* parent)
    : QAbstractHttpServer(parent)
    , scheduler_(scheduler)
    , options_(options)
    , api_(scheduler, std::move(options))
{
}

ApiServer::~ApiServer()
{
    // Pending delayed answers capture this, so they are cancelled here; otherwise they could run
    // after the server is destroyed.
    for (runtime::TimerId id : delayed_)
        scheduler_.cancel(id);
}

bool ApiServer::start(QString* error)
{
    // Stored state is loaded before listening, so a bad state folder fails start() without ever
    // opening the port.
    if (auto problem = api_.loadKeptState()) {
        if (error)
            *error = QString::fromStdString(*problem);
        return false;
    }
    const quint16 port = listen(QHostAddress::LocalHost, options_.port);
    if (port == 0) {
        if (error)
            *error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(options_.port);
        return false;
    }
    port_ = port;
    // The API learns the real address only after listen() has chosen the port, which matters when
    // port 0 was asked for.
    api_.setPublicBaseUrl(baseUrl().toStdString());
    return true;
}

QString ApiServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

bool ApiServer::handleRequest(const QHttpServerRequest& qtRequest, QTcpSocket* socket)
{
    // Everything is copied now: Qt's request object belongs to the connection, which may close
    // while a delayed answer waits.
    HttpRequest request = toHttpRequest(qtRequest);
    // The QPointer turns null if the socket is destroyed before a delayed answer runs, and
    // answer() checks for that.
    QPointer<QTcpSocket> connection(socket);
    if (isControl(request)) {
        send(socket, handleControl(request), request.method == "HEAD");
        return true;
    }
    // A fault counts as used when the request arrives, not when its delayed answer goes out.
    std::optional<Fault> fault = faults_.take(request.method, request.path);
    if (fault && fault->delayMs > 0) {
        // The timer id is known only after after() returns, so the callback reads it through a
        // shared pointer that is filled in afterwards.
        auto id = std::make_shared<runtime::TimerId>(0);
        *id = scheduler_.after(runtime::Milliseconds(fault->delayMs), [this, request, connection, fault, id] {
            // The id is removed before answering, so the destructor never cancels a timer that has
            // already fired.
            delayed_.erase(*id);
            answer(request, connection, fault);
        });
        delayed_.insert(*id);
        return true;
    }
    answer(request, connection, fault);
    return true;
}

void ApiServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    send(socket, errorReply(404, "not found"), false);
}

void ApiServer::answer(const HttpRequest& request, const QPointer<QTcpSocket>& socket, const std::optional<Fault>& fault)
{
    // The log gets the fault's kind name, "delay" for delays, or an empty name when no fault
    // applied.
    const std::string faultName = fault && fault->kind != Fault::Kind::Delay ? fault->kindName() : std::string();
    HttpReply reply;
    // This branch also covers a status fault with delayMs: handleRequest already waited, and the
    // status is sent here.
    if (!fault || fault->kind == Fault::Kind::Delay) {
        // A delayed call is handled even when the client gave up meanwhile, as a real server would.
        reply = api_.handle(request);
    } else if (fault->kind == Fault::Kind::Status) {
        reply = fault->body ? HttpReply{fault->status, *fault->body, "application/json"}
                            : errorReply(fault->status, "injected fault");
    } else if (fault->kind == Fault::Kind::Malformed) {
        // The body is cut-off JSON under the fault's status, which fromJson sets to 200 unless
        // another one was given.
        reply = {fault->status, "{\"truncated\": ", "application/json"};
    } else if (fault->kind == Fault::Kind::Empty) {
        reply = {fault->status, {}, "application/json"};
    }
    // A drop is logged with status 0 because no complete answer reaches the client; reply stays at
    // its default in that case.
    api_.logRequest(request, fault && fault->kind == Fault::Kind::Drop ? 0 : reply.status,
                    fault && fault->kind == Fault::Kind::Delay ? "delay" : faultName);
    // The call is still handled and logged when the client has gone, but there is nothing left to
    // write to.
    if (!socket)
        return;
    if (fault && fault->kind == Fault::Kind::Drop)
        drop(socket);
    else
        send(socket, reply, request.method == "HEAD", fault ? fault->location : QByteArray());
}

HttpReply ApiServer::handleControl(const HttpRequest& request)
{
    if (request.path == "/__control/reset") {
        if (request.method != "POST")
            return errorReply(405, "use POST for /__control/reset");
        // Reset clears the injected faults as well as the API state.
        faults_.clear();
        return api_.reset();
    }
    if (request.path == "/__control/faults") {
        if (request.method == "GET")
            return jsonReply(200, faults_.toJson());
        if (request.method != "POST")
            return errorReply(405, "use GET or POST for /__control/faults");
        json body = parseBounded(request.body);
        // A body that is not valid JSON, or JSON that is not an object, gets 400 before any field
        // is read.
        if (body.is_discarded() || !body.is_object())
            return errorReply(400, "the body is not a JSON object");
        std::string problem;
        auto fault = Fault::fromJson(body, problem);
        if (!fault)
            return errorReply(400, problem);
        faults_.add(*fault);
        // The reply lists every pending fault, so a test can check the order in which faults will
        // be consulted.
        return jsonReply(200, faults_.toJson());
    }
    if (request.path == "/__control/state" && request.method == "GET") {
        json state = api_.stateJson();
        state["faults"] = faults_.toJson();
        return jsonReply(200, state);
    }
    // Any other control path or method, including POST to /__control/state, falls through to the
    // API's own control handler.
    return api_.handleControl(request);
}

void ApiServer::send(QTcpSocket* socket, const HttpReply& reply, bool headOnly, const QByteArray& location) const
{
    // A socket that has closed or is closing gets nothing, which is the usual case for a delayed
    // answer to a client that gave up.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Written by hand rather than through QHttpServerResponder, so that a delayed answer needs
    // nothing from the connection's request object and a fault can send any status and body.
    const bool bodyless = reply.status == 204 || reply.status == 304 || reply.status < 200;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    head += "Date: " + httpDate(scheduler_.wallNow()) + "\r\n";
    if (!location.isEmpty())
        head += "Location: " + location + "\r\n";
    if (!bodyless) {
        if (!reply.contentType.isEmpty())
            head += "Content-Type: " + reply.contentType + "\r\n";
        // For HEAD, the length of the full body is still announced even though no body follows.
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    }
    head += "\r\n";
    socket->write(head);
    if (!bodyless && !headOnly)
        socket->write(reply.body);
}

void ApiServer::drop(QTcpSocket* socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Part of an answer, then the connection closes: the client sees the connection fail in the
    // middle of reading, a failure it cannot quietly resend the request over.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n{\"partial\":");
    // Queued, so the disconnect runs from the event loop after this handler has returned.
    QMetaObject::invokeMethod(socket, &QAbstractSocket::disconnectFromHost, Qt::QueuedConnection);
}

} // namespace murmurix::apiserver
