#pragma once

#include <QString>

#include <array>
#include <optional>

namespace murmurix::shell {

/// The application's three windows.
enum class WindowType { onboarding, main, settings };

inline constexpr std::array<WindowType, 3> allWindowTypes{WindowType::onboarding, WindowType::main, WindowType::settings};

/// "onboarding", "main" or "settings".
QString rawValue(WindowType type);
/// The type whose raw value is `raw`; nothing for any other text.
std::optional<WindowType> windowTypeFromRawValue(const QString& raw);
/// The user-defaults key of the window's saved geometry: "murmurix.window." and the raw value.
QString autosaveName(WindowType type);

} // namespace murmurix::shell
