#include "platform/loginitem/XdgAutostartLoginItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace murmurix::loginitem {

namespace {

// Desktop entry Exec values quote arguments with double quotes, escaping ", `, $ and \.
QString quotedExec(const QString& path)
{
    QString escaped;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            escaped += u'\\';
        }
        escaped += c;
    }
    return u'"' + escaped + u'"';
}

QString entryText(const QString& executablePath)
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Murmurix\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(quotedExec(executablePath));
}

// A full disk first takes what fits and says nothing; writing the rest brings its reason.
bool writeAll(QIODevice& file, const QByteArray& bytes)
{
    for (qint64 written = 0; written < bytes.size();) {
        const qint64 count = file.write(bytes.constData() + written, bytes.size() - written);
        if (count <= 0) {
            return false;
        }
        written += count;
    }
    return true;
}

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString executablePath) : executablePath_(std::move(executablePath)) {}

QString XdgAutostartLoginItem::entryPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart/murmurix.desktop";
}

std::optional<LoginItemError> XdgAutostartLoginItem::registerApp()
{
    const QString path = entryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return LoginItemError{"cannot create the folder of " + path.toStdString()};
    }
    auto failed = [&path](const QString& why) {
        return LoginItemError{"cannot write " + path.toStdString() + ": " + why.toStdString()};
    };
    QSaveFile file(path);
    // Unbuffered: a buffered write meets a full disk only in commit(), which does not tell and
    // puts an empty entry in place of the old one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return failed(file.errorString());
    }
    if (!writeAll(file, entryText(executablePath_).toUtf8())) {
        return failed(file.errorString());
    }
    // commit() would ignore a file system that fails to store the bytes it took.
    if (::fsync(file.handle()) != 0) {
        const int error = errno;
        file.cancelWriting();
        return failed(QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!file.commit()) {
        return failed(file.errorString());
    }
    return std::nullopt;
}

std::optional<LoginItemError> XdgAutostartLoginItem::unregisterApp()
{
    QFile file(entryPath());
    if (file.exists() && !file.remove()) {
        return LoginItemError{"cannot remove " + file.fileName().toStdString() + ": " + file.errorString().toStdString()};
    }
    return std::nullopt;
}

LoginItemStatus XdgAutostartLoginItem::status() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return LoginItemStatus::notRegistered;
    }
    bool inMainGroup = false;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
        } else if (inMainGroup && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) {
            return LoginItemStatus::notRegistered;
        }
    }
    return LoginItemStatus::enabled;
}

} // namespace murmurix::loginitem
