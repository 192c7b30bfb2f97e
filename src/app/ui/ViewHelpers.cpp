/*
 * Exposes duration formatting, the sound settings launcher and a font-size fitter to views, plus
 * the FAQ address.
 */
#include "app/ui/ViewHelpers.h"

#include "app/ui/FormatDuration.h"
#include "app/ui/SystemSettings.h"

#include <QFontMetricsF>

#include <algorithm>

namespace murmurix::ui {

QUrl faqUrl()
{
    static const QUrl url(QStringLiteral("https://murmurix.app/faq"));
    return url;
}

QString ViewHelpers::formatDuration(double seconds) const
{
    return ui::formatDuration(seconds);
}

void ViewHelpers::openSystemSettings() const
{
    ui::openSystemSettings();
}

int ViewHelpers::fittingPixelSize(const QStringList& texts, const QFont& font, qreal width, int largest, int smallest) const
{
    // Joining and then splitting measures every line on its own, including lines inside a single
    // text.
    const QStringList lines = texts.join(QLatin1Char('\n')).split(QLatin1Char('\n'));
    QFont sized = font;
    for (int size = largest; size > smallest; --size) {
        sized.setPixelSize(size);
        const QFontMetricsF metrics(sized);
        if (std::all_of(lines.begin(), lines.end(), [&](const QString& line) { return metrics.horizontalAdvance(line) <= width; }))
            return size;
    }
    // Sizes from largest down to smallest + 1 are tried, and smallest is returned unmeasured: with
    // 20 and 12, sizes 20 to 13 are tried, then 12 is given.
    return smallest;
}

} // namespace murmurix::ui
