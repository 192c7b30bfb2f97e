/*
 * Picks the first installed sound settings tool from a fixed list and starts it detached.
 */
#include "app/ui/SystemSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace murmurix::ui {

std::optional<Command> soundSettingsCommand(const std::function<QString(const QString&)>& findExecutable)
{
    const Command candidates[] = {
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
        {QStringLiteral("pavucontrol"), {}},
    };
    // The first program found, in listed order, wins; the answer carries the found full path
    // rather than the bare name.
    for (const Command& candidate : candidates) {
        const QString path = findExecutable(candidate.program);
        if (!path.isEmpty())
            return Command{path, candidate.arguments};
    }
    return std::nullopt;
}

void openSystemSettings()
{
    // The result of startDetached is ignored, so a failed start goes unreported.
    if (const auto command = soundSettingsCommand([](const QString& name) { return QStandardPaths::findExecutable(name); }))
        QProcess::startDetached(command->program, command->arguments);
}

} // namespace murmurix::ui
