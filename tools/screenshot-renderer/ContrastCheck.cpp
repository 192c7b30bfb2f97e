#include "screenshot-renderer/ContrastCheck.h"

#include "app/support/Contrast.h"
#include "app/ui/TintedImage.h"

#include <QFont>
#include <QQuickItem>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace murmurix::screenshots {
namespace {

// Fewer changed pixels show too little of a thing to tell its colour: the dots of a time's
// colon, or the rim of something that lies under a menu.
constexpr std::size_t fewestPixelsSeen = 16;
// A thing under an opaque one (a title under a toast) may still change a few of the covering
// pixels by a trace when it is hidden; no pixel of a thing that can be seen is this close to
// its ground.
constexpr double coveredBelow = 1.1;
// Text may draw beyond its box (padding, an overhanging glyph): its pixels are looked for this
// far around it.
constexpr int margin = 24;

struct Candidate {
    QQuickItem* item;
    QString what;
    double needed;
};

double effectiveOpacity(const QQuickItem* item)
{
    double opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

bool shown(const QQuickItem* item)
{
    return item->isVisible() && item->isEnabled() && effectiveOpacity(item) > 0.01 && item->width() > 0 && item->height() > 0;
}

QRect sceneRect(const QQuickItem& item)
{
    return item.mapRectToScene(item.boundingRect()).toAlignedRect();
}

/// The item of the open modal dialog, when one is open: nothing outside it can be reached.
QQuickItem* modalPopup(QQuickWindow& window)
{
    for (QObject* object : window.findChildren<QObject*>()) {
        if (!object->inherits("QQuickPopup") || !object->property("modal").toBool() || !object->property("visible").toBool())
            continue;
        if (auto* content = object->property("contentItem").value<QQuickItem*>())
            return content->parentItem();
    }
    return nullptr;
}

/// The stock busy indicator, or the app's own Spinner.
bool isSpinner(const QQuickItem* item)
{
    return item->inherits("QQuickBusyIndicator") || std::strncmp(item->metaObject()->className(), "Spinner_QMLTYPE", 15) == 0;
}

/// A title counts as large from 24 px, or from 19 px when bold; text without a letter or digit
/// is a symbol.
double neededForText(const QString& text, const QFont& font)
{
    const bool large = font.pixelSize() >= 24 || (font.bold() && font.pixelSize() >= 19);
    const bool symbol = std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
    return large || symbol ? 3.0 : 4.5;
}

void collect(QQuickItem* item, std::vector<Candidate>& found)
{
    if (!shown(item))
        return;
    const QString name = item->objectName().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(item->objectName());
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
        // A colour emoji (emoji presentation, U+FE0F) draws in its own colours, which no theme
        // changes: the permission rows' granted mark is one.
        const QString text = item->property("text").toString();
        if (!text.trimmed().isEmpty() && !text.contains(QChar(0xFE0F)))
            found.push_back({item, QStringLiteral("text \"%1\"").arg(text.left(40).replace('\n', ' ')) + name,
                neededForText(text, item->property("font").value<QFont>())});
    } else if (auto* image = qobject_cast<ui::TintedImage*>(item)) {
        found.push_back({item, QStringLiteral("image %1").arg(image->name()) + name, 3.0});
    } else if (isSpinner(item)) {
        found.push_back({item, QStringLiteral("spinner") + name, 3.0});
        return;
    } else if (item->inherits("QQuickSwitch")) {
        const QString state = item->property("checked").toBool() ? QStringLiteral("on") : QStringLiteral("off");
        if (auto* indicator = item->property("indicator").value<QQuickItem*>()) {
            found.push_back({indicator, QStringLiteral("switch%1, %2").arg(name, state), 3.0});
            for (QQuickItem* knob : indicator->childItems())
                if (shown(knob))
                    found.push_back({knob, QStringLiteral("knob of switch%1, %2").arg(name, state), 3.0});
        }
        return;
    }
    for (QQuickItem* child : item->childItems())
        collect(child, found);
}

/// The ratio of the item's own pixels against the same pixels drawn without it; 0 when too few
/// of them are seen or it lies under something. `moving` are the places of spinners, which
/// change from one drawing to the next by themselves: only a spinner is read there.
double measure(QQuickWindow& window, const QImage& drawn, QQuickItem& item, const QList<QRect>& moving)
{
    const QRect area = sceneRect(item).adjusted(-margin, -margin, margin, margin).intersected(drawn.rect());
    const qreal opacity = item.opacity();
    item.setOpacity(0);
    const QImage without = window.grabWindow();
    item.setOpacity(opacity);

    const bool spinner = isSpinner(&item);
    std::vector<double> ratios;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (drawn.pixel(x, y) == without.pixel(x, y))
                continue;
            if (!spinner && std::any_of(moving.begin(), moving.end(), [&](const QRect& r) { return r.contains(x, y); }))
                continue;
            ratios.push_back(test::contrastRatio(drawn.pixelColor(x, y), without.pixelColor(x, y)));
        }
    }
    if (ratios.size() < fewestPixelsSeen)
        return 0;
    // The third strongest pixel stands for the thing, so that one or two stray pixels (the edge
    // of a shadow drawn a little differently from one grab to the next) neither decide its
    // reading nor make a covered thing count as seen.
    std::nth_element(ratios.begin(), ratios.begin() + 2, ratios.end(), std::greater<>());
    return ratios[2] < coveredBelow ? 0 : ratios[2];
}

} // namespace

QList<QRect> spinnerAreas(QQuickWindow& window)
{
    QList<QRect> areas;
    for (QQuickItem* item : window.contentItem()->findChildren<QQuickItem*>())
        if (isSpinner(item) && shown(item))
            areas.append(sceneRect(*item));
    return areas;
}

std::vector<ContrastReading> readContrast(QQuickWindow& window)
{
    std::vector<Candidate> candidates;
    QQuickItem* popup = modalPopup(window);
    collect(popup ? popup : window.contentItem(), candidates);
    const QList<QRect> moving = spinnerAreas(window);
    const QImage drawn = window.grabWindow();
    std::vector<ContrastReading> readings;
    for (const Candidate& candidate : candidates) {
        const double ratio = measure(window, drawn, *candidate.item, moving);
        if (ratio > 0)
            readings.push_back({candidate.what, ratio, candidate.needed});
    }
    return readings;
}

bool reportContrast(QQuickWindow& window, const QString& picture)
{
    const std::vector<ContrastReading> readings = readContrast(window);
    bool enough = true;
    for (const ContrastReading& reading : readings) {
        if (!reading.enough()) {
            std::fprintf(stderr, "%s: %s reads %.2f:1, needs %.1f:1\n", qPrintable(picture), qPrintable(reading.what),
                reading.ratio, reading.needed);
            enough = false;
        }
    }
    const auto lowest = std::min_element(readings.begin(), readings.end(),
        [](const ContrastReading& a, const ContrastReading& b) { return a.ratio / a.needed < b.ratio / b.needed; });
    if (lowest != readings.end())
        std::printf("%s: %zu read, lowest %s at %.2f:1\n", qPrintable(picture), readings.size(), qPrintable(lowest->what),
            lowest->ratio);
    return enough;
}

} // namespace murmurix::screenshots
