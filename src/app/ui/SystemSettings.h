#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace murmurix::ui {

/// A program with its arguments.
struct Command {
    QString program;
    QStringList arguments;
    bool operator==(const Command&) const = default;
};

/// The desktop's sound settings tool: the first installed of GNOME's, KDE's and pavucontrol.
/// `findExecutable` answers the full path of a program name, or empty when it is not installed.
std::optional<Command> soundSettingsCommand(const std::function<QString(const QString&)>& findExecutable);

/// Starts the sound settings tool detached; silently nothing when none is installed or it fails.
void openSystemSettings();

} // namespace murmurix::ui
