/*
 * Draws the live recording wave. frame advances the wave model with the clock, the pause flag, the
 * level and the item's size, then asks for a repaint. paint turns the model's visible bars into
 * vertical strokes. Level and pause are plain properties set from outside, and nothing moves
 * without services.
 */
#include "app/views/RecordingWaveView.h"

#include "app/shell/DependencyContainer.h"
#include "app/ui/Theme.h"
#include "platform/runtime/Scheduler.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace murmurix::views {

using audio::WaveViewModel;

RecordingWaveView::RecordingWaveView(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setClip(true);
}

void RecordingWaveView::setServices(shell::DependencyContainer* services)
{
    if (services_ == services)
        return;
    services_ = services;
    emit servicesChanged();
}

void RecordingWaveView::setLevel(float level)
{
    if (level_ == level)
        return;
    level_ = level;
    emit levelChanged();
}

void RecordingWaveView::setPaused(bool paused)
{
    if (paused_ == paused)
        return;
    paused_ = paused;
    emit pausedChanged();
}

void RecordingWaveView::frame()
{
    if (!services_)
        return;
    model_.update(services_->scheduler().steadyNow(), paused_, level_, width(), height());
    update();
}

std::vector<RecordingWaveView::Stroke> RecordingWaveView::strokes(const std::vector<WaveViewModel::BarData>& bars,
                                                                  double height)
{
    std::vector<Stroke> out;
    out.reserve(bars.size());
    for (const WaveViewModel::BarData& bar : bars) {
        // The length is the clamped scale times the height, centred on the bar's y. For example,
        // scale 0.5 in a 40-high item gives a 20-long line from y−10 to y+10.
        const double length = std::clamp(bar.scale, 0.001, 1.0) * height;
        const double x = bar.position.x;
        const double y = bar.position.y;
        // Opacity rises with scale up to 0.1 and stays 1 above that. For example, scale 0.05 draws
        // at half opacity.
        out.push_back(Stroke{QLineF(x, y - length / 2, x, y + length / 2), std::min(bar.scale / 0.1, 1.0), bar.width,
                             bar.color});
    }
    return out;
}

QColor RecordingWaveView::colorOf(WaveViewModel::BarColor color) const
{
    const ui::Theme& theme = ui::Theme::shared();
    // Any colour other than primaryButtonBackground falls back to the secondary text colour.
    return color == WaveViewModel::BarColor::primaryButtonBackground ? theme.primaryButtonBackground()
                                                                      : theme.secondaryText();
}

void RecordingWaveView::paint(QPainter* painter)
{
    const double w = width();
    const double h = height();
    // save and restore keep the rotation and the clip from reaching later drawing on this painter.
    painter->save();
    painter->setClipRect(QRectF(0, 0, w, h));
    // Half a turn about the centre: bar 0, laid out at the left, shows at the right.
    painter->translate(w, h);
    painter->rotate(180);
    // Example: with w=100 and h=40, a bar laid out at (10, 5) is drawn at (90, 35).
    for (const Stroke& stroke : strokes(model_.visibleBars(), h)) {
        QColor color = colorOf(stroke.color);
        color.setAlphaF(float(stroke.opacity));
        QPen pen(color, stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter->setPen(pen);
        painter->drawLine(stroke.line);
    }
    painter->restore();
}

} // namespace murmurix::views
