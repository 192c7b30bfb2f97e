#include "app/ui/ThemeColors.h"

namespace murmurix::ui {

namespace {

QColor rgb(std::uint32_t value)
{
    return QColor::fromRgb(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

} // namespace

DynamicColor dynamicColor(std::uint32_t light, std::uint32_t dark)
{
    return {rgb(light), rgb(dark)};
}

// The text colours read at 4.5:1 or more on the fills they are drawn on, in either appearance:
// hence the light secondary grey and the light red, darker than their dark counterparts.
namespace ThemeColors {
const DynamicColor primaryText = dynamicColor(0x1A1A1A, 0xF2F4F5);
const DynamicColor secondaryText = dynamicColor(0x6F6C6A, 0xA0A0A0);
const DynamicColor primaryButtonBackground = dynamicColor(0x1A1A1A, 0xF5F5F5);
const DynamicColor primaryButtonText = dynamicColor(0xF5F5F5, 0x1A1A1A);
const DynamicColor secondaryButtonBackground = dynamicColor(0xF0F0F0, 0x2E2E2E);
const DynamicColor cardBackground = dynamicColor(0xF5F5F5, 0x232323);
const DynamicColor accentBackground = dynamicColor(0xBAECFF, 0x41515F);
const DynamicColor windowBackground = dynamicColor(0xFFFFFF, 0x1A1A1A);
const DynamicColor destructive = dynamicColor(0xCC2E2E, 0xFF4D4D);
const DynamicColor border = dynamicColor(0xE7E7E7, 0x333333);
} // namespace ThemeColors

} // namespace murmurix::ui
