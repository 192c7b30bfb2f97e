#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <deque>
#include <functional>
#include <string>
#include <vector>

/// A minimal HTTP/1.1 server on 127.0.0.1 for client tests: records each request and answers
/// with the next scripted status (200 when the script is empty; 0 never answers and keeps the
/// connection open), closing every connection after its answer. Runs on the test's main thread, so tests must let events run (waitUntil).
class LoopbackHttpServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray contentType;
        QByteArray body;
    };

    LoopbackHttpServer()
    {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                serve(socket);
        });
    }

    /// Listens on `port` (0: any free port); returns the port.
    quint16 listen(quint16 port = 0)
    {
        if (!server_.listen(QHostAddress::LocalHost, port))
            return 0;
        return server_.serverPort();
    }
    void close() { server_.close(); }

    /// The answers to the next requests, in order.
    void scriptStatuses(std::vector<int> statuses) { statuses_.assign(statuses.begin(), statuses.end()); }
    const std::vector<Request>& requests() const { return requests_; }

private:
    void serve(QTcpSocket* socket)
    {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            Request request;
            qsizetype contentLength = 0;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                if (name == "content-length")
                    contentLength = value.toLongLong();
                else if (name == "content-type")
                    request.contentType = value;
            }
            if (buffer->size() < headerEnd + 4 + contentLength)
                return;
            request.body = buffer->mid(headerEnd + 4, contentLength);
            buffer->clear();
            requests_.push_back(request);
            int status = 200;
            if (!statuses_.empty()) {
                status = statuses_.front();
                statuses_.pop_front();
            }
            if (status == 0)
                return;
            socket->write("HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n\r\n");
            socket->disconnectFromHost();
        });
    }

    QTcpServer server_;
    std::deque<int> statuses_;
    std::vector<Request> requests_;
};

/// Lets the main thread's events run until `condition` holds or `timeoutMs` pass.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1); // polling slice: the condition may change on another thread
    }
    return true;
}
