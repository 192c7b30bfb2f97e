/*
 * Runs the one-instance handshake over a local socket. A new launch calls tellRunningInstance(),
 * which connects, writes the reopen line and waits up to waitMs at each step. When nobody answers,
 * it calls listen() instead. The listening instance emits reopenRequested() once for each complete
 * line from any client that equals the reopen message.
 */
#include "app/shell/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace murmurix::shell {

namespace {

const QByteArray reopenMessage = "reopen\n";
constexpr int waitMs = 1000;

} // namespace

QString SingleInstance::defaultSocketPath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // With no runtime folder, the temporary folder holds the socket.
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/murmurix.socket");
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent) : QObject(parent), socketPath_(std::move(socketPath))
{
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_.nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                // Only whole lines are read. A partial line waits in the buffer for the next
                // readyRead, and any line other than the reopen message is dropped.
                while (client->canReadLine()) {
                    if (client->readLine() == reopenMessage)
                        emit reopenRequested();
                }
            });
        }
    });
}

bool SingleInstance::tellRunningInstance()
{
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(waitMs))
        return false;
    socket.write(reopenMessage);
    const bool sent = socket.waitForBytesWritten(waitMs);
    socket.disconnectFromServer();
    return sent;
}

bool SingleInstance::listen()
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(socketPath_))
        return true;
    // Nobody answered there (tellRunningInstance came first): the socket is a leftover.
    QLocalServer::removeServer(socketPath_);
    // A second failure is left in the server, where errorString() reports it.
    return server_.listen(socketPath_);
}

} // namespace murmurix::shell
