#pragma once

#include "api-server/ApiServerOptions.h"
#include "api-server/FaultTable.h"
#include "api-server/HttpExchange.h"
#include "api-server/StandInApi.h"

#include "platform/runtime/Scheduler.h"

#include <QAbstractHttpServer>
#include <QPointer>
#include <QTcpSocket>

#include <set>

namespace murmurix::apiserver {

/// The local stand-in of the API: an HTTP server on 127.0.0.1 in front of StandInApi.
///
/// Besides the API it serves the pre-signed upload addresses (/upload/<token>) and the test-only
/// control calls under /__control/: state (GET), reset, faults, qr/confirm, qr/next-id, config and
/// tokens (POST). Injected delays run on the scheduler, so a delayed call never holds up another.
/// Main thread only: create, use and destroy it where the QCoreApplication runs.
class ApiServer final : public QAbstractHttpServer {
    Q_OBJECT

public:
    ApiServer(runtime::Scheduler& scheduler, ApiServerOptions options, QObject* parent = nullptr);
    ~ApiServer() override;

    /// Reads the kept state, when there is a state folder, and starts listening on 127.0.0.1 at
    /// the configured port (0: a free one). On failure returns false and tells why in `error`.
    bool start(QString* error = nullptr);
    /// The port listened on; 0 before a successful start().
    quint16 port() const { return port_; }
    /// "http://127.0.0.1:PORT".
    QString baseUrl() const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    HttpReply handleControl(const HttpRequest& request);
    void answer(const HttpRequest& request, const QPointer<QTcpSocket>& socket, const std::optional<Fault>& fault);
    /// Writes the answer, dated by the scheduler's clock as a real server dates its answers;
    /// `headOnly` (a HEAD request) leaves the body out but keeps its length. `location`, when
    /// given, goes out as the "Location" header (an injected redirect).
    void send(QTcpSocket* socket, const HttpReply& reply, bool headOnly, const QByteArray& location = {}) const;
    static void drop(QTcpSocket* socket);

    runtime::Scheduler& scheduler_;
    ApiServerOptions options_;
    StandInApi api_;
    FaultTable faults_;
    quint16 port_ = 0;
    std::set<runtime::TimerId> delayed_;
};

/// Copies what the handlers need out of Qt's request.
HttpRequest toHttpRequest(const QHttpServerRequest& request);

} // namespace murmurix::apiserver
