/*
 * Implements the login item as an XDG autostart desktop entry. registerApp writes the whole entry
 * file in one replacing step, unregisterApp deletes it, and status reads it back on every call.
 * All three use the path from entryPath, so they act on the same file for the current environment.
 */
#include "platform/loginitem/XdgAutostartLoginItem.h"

#include "platform/files/DurableWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace murmurix::loginitem {

namespace {

// Desktop entry Exec values quote arguments with double quotes, escaping ", `, $ and \.
QString quotedExec(const QString& path)
{
    QString escaped;
    for (const QChar c : path) {
        // Each of the four special characters gets a backslash before it, so /opt/a$b is written
        // as "/opt/a\$b" on the Exec line.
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

} // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(QString executablePath) : executablePath_(std::move(executablePath)) {}

QString XdgAutostartLoginItem::entryPath()
{
    // The path is computed on each call rather than stored, so a changed XDG_CONFIG_HOME is picked
    // up by every method.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/autostart/murmurix.desktop";
}

std::optional<LoginItemError> XdgAutostartLoginItem::registerApp()
{
    const QString path = entryPath();
    // mkpath succeeds when the folder already exists, so only a folder that cannot be made stops
    // the registration.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        return LoginItemError{"cannot create the folder of " + path.toStdString()};
    }
    // A full disk fails the write instead of leaving an empty entry in place of the old one.
    if (std::optional<QString> why = files::replaceFile(path, entryText(executablePath_).toUtf8())) {
        return LoginItemError{"cannot write " + path.toStdString() + ": " + why->toStdString()};
    }
    return std::nullopt;
}

std::optional<LoginItemError> XdgAutostartLoginItem::unregisterApp()
{
    QFile file(entryPath());
    // A missing file counts as success, so unregistering twice is harmless.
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
    // Only keys under the [Desktop Entry] header count: a Hidden=true line under any other group
    // header leaves the status enabled.
    bool inMainGroup = false;
    for (const QByteArray& rawLine : file.readAll().split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
        } else if (inMainGroup && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) {
            return LoginItemStatus::notRegistered;
        }
    }
    // Any readable file without the two switch-off keys counts as enabled, whatever its Exec line
    // says.
    return LoginItemStatus::enabled;
}

} // namespace murmurix::loginitem
