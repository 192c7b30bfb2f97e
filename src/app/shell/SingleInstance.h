#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace murmurix::shell {

/// Keeps the application to one running process per user: the first listens on a local socket;
/// a later launch tells it to reopen and then ends. Main thread.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    /// The socket in the user's runtime folder.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);

    /// Tells a running instance to reopen; true when one took the message. Waits at most a
    /// second for it.
    bool tellRunningInstance();
    /// Listens for later launches, replacing a socket a crashed instance left behind. False
    /// with the reason in errorString() when the socket cannot be made.
    bool listen();
    QString errorString() const { return server_.errorString(); }

signals:
    /// A later launch asked this instance to reopen.
    void reopenRequested();

private:
    const QString socketPath_;
    QLocalServer server_;
};

} // namespace murmurix::shell
