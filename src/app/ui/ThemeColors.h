#pragma once

#include "app/ui/Appearance.h"

#include <QColor>

#include <cstdint>

namespace murmurix::ui {

/// A colour with one value for each appearance.
struct DynamicColor {
    QColor light;
    QColor dark;

    const QColor& in(Appearance appearance) const { return appearance == Appearance::dark ? dark : light; }
};

/// Builds a dynamic colour from two 0xRRGGBB values, fully opaque.
DynamicColor dynamicColor(std::uint32_t light, std::uint32_t dark);

/// The palette of every screen; views take colours only from here (through Theme in QML).
namespace ThemeColors {
extern const DynamicColor primaryText;
extern const DynamicColor secondaryText;
extern const DynamicColor primaryButtonBackground;
extern const DynamicColor primaryButtonText;
extern const DynamicColor secondaryButtonBackground;
extern const DynamicColor cardBackground;
extern const DynamicColor accentBackground;
extern const DynamicColor windowBackground;
extern const DynamicColor destructive;
extern const DynamicColor border;
} // namespace ThemeColors

} // namespace murmurix::ui
