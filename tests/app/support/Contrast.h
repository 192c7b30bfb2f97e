#pragma once

#include <QColor>

#include <algorithm>
#include <cmath>

namespace murmurix::test {

/// The relative luminance of an opaque colour, as accessibility guidelines define it: 0 for
/// black, 1 for white.
inline double relativeLuminance(const QColor& color)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

/// The contrast ratio of two opaque colours: 1 for equal colours, 21 for black on white.
inline double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace murmurix::test
