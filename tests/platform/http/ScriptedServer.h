#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace murmurix::test {

/// A loopback HTTP/1.1 server that answers each request with a scripted raw reply, so tests can
/// send what a well-behaved server never would (empty 200s, half answers, nothing at all).
class ScriptedServer {
public:
    struct Received {
        std::string head; // request line and headers
        std::string body;
    };
    /// Raw bytes to write; `close` drops the connection after writing; `silent` writes nothing.
    /// `streamBytes` more bytes (spaces) follow `raw`, written only as fast as the client reads
    /// them, so that a client that stops reading stops the stream.
    struct Reply {
        std::string raw;
        bool close = false;
        bool silent = false;
        std::size_t streamBytes = 0;
    };

    ScriptedServer()
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    serve(socket, *buffer);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    std::string url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }

    void reply(Reply r) { replies_.push_back(std::move(r)); }
    /// The reply to every request for `path`, ahead of the scripted ones: a client may send a
    /// request again on a new connection, and the copy must not take the next one's reply.
    void replyTo(const std::string& path, Reply r) { routes_[path] = std::move(r); }
    /// The reply once the scripted ones are used up (200 "{}" unless set).
    void fallback(Reply r) { fallback_ = std::move(r); }
    static Reply answer(int status, const std::string& body, const std::string& reason = "X")
    {
        return Reply{"HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body,
                     false, false};
    }
    static Reply redirect(int status, const std::string& location)
    {
        return Reply{"HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
                         "\r\nContent-Length: 0\r\n\r\n",
                     false, false};
    }

    const std::vector<Received>& received() const { return received_; }
    /// Bytes of streamed bodies handed to the connections so far.
    std::size_t streamed() const { return streamed_; }

private:
    void serve(QTcpSocket* socket, QByteArray& buffer)
    {
        int end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        QByteArray head = buffer.left(end);
        qsizetype length = 0;
        for (const QByteArray& line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < end + 4 + length)
            return;
        received_.push_back({head.toStdString(), buffer.mid(end + 4, length).toStdString()});
        buffer.remove(0, end + 4 + length);
        const std::string requestLine = head.left(head.indexOf("\r\n")).toStdString();
        const auto path = requestLine.substr(requestLine.find(' ') + 1, requestLine.rfind(' ') - requestLine.find(' ') - 1);
        Reply r = routes_.contains(path) ? routes_.at(path) : replies_.empty() ? fallback_ : replies_.front();
        if (!routes_.contains(path) && !replies_.empty())
            replies_.erase(replies_.begin());
        if (r.silent)
            return;
        socket->write(QByteArray::fromStdString(r.raw));
        socket->flush();
        if (r.streamBytes > 0)
            stream(socket, r.streamBytes, r.close);
        else if (r.close)
            socket->disconnectFromHost();
    }

    void stream(QTcpSocket* socket, std::size_t total, bool close)
    {
        auto left = std::make_shared<std::size_t>(total);
        auto more = [this, socket, left, close] {
            while (*left > 0 && socket->state() == QAbstractSocket::ConnectedState &&
                   socket->bytesToWrite() < 256 * 1024) {
                const std::size_t chunk = std::min<std::size_t>(*left, 64 * 1024);
                socket->write(QByteArray(qsizetype(chunk), ' '));
                *left -= chunk;
                streamed_ += chunk;
                if (*left == 0 && close)
                    socket->disconnectFromHost();
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
    }

    QTcpServer server_;
    std::vector<Reply> replies_;
    Reply fallback_ = answer(200, "{}");
    std::map<std::string, Reply> routes_;
    std::vector<Received> received_;
    std::size_t streamed_ = 0;
};

/// Processes events (and `step`, for a virtual scheduler) until `done` or a 10 s deadline.
inline bool waitUntil(const std::function<bool()>& done, const std::function<void()>& step = {})
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (step)
            step();
    }
    return done();
}

} // namespace murmurix::test
