/*
 * Turns each window type into its raw text and back, and prefixes that text to form the key of the
 * window's saved geometry.
 */
#include "app/shell/WindowType.h"

namespace murmurix::shell {

QString rawValue(WindowType type)
{
    switch (type) {
    case WindowType::onboarding: return QStringLiteral("onboarding");
    case WindowType::main: return QStringLiteral("main");
    case WindowType::settings: return QStringLiteral("settings");
    }
    return {};
}

std::optional<WindowType> windowTypeFromRawValue(const QString& raw)
{
    // Reverses rawValue by trying each listed type in turn, so the match is exact and
    // case-sensitive.
    for (const WindowType type : allWindowTypes)
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

QString autosaveName(WindowType type)
{
    return QStringLiteral("murmurix.window.") + rawValue(type);
}

} // namespace murmurix::shell
