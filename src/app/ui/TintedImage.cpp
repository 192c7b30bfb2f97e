/*
 * Draws one named image in a single colour, caching the rendered pixels until the name, colour or
 * pixel size changes.
 */
#include "app/ui/TintedImage.h"

#include "app/ui/Images.h"

#include <QPainter>
#include <QQuickWindow>

namespace murmurix::ui {

TintedImage::TintedImage(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void TintedImage::setName(const QString& name)
{
    if (name_ == name)
        return;
    name_ = name;
    cache_ = {};
    update();
    emit nameChanged();
}

void TintedImage::setColor(const QColor& color)
{
    if (color_ == color)
        return;
    color_ = color;
    cache_ = {};
    update();
    emit colorChanged();
}

void TintedImage::paint(QPainter* painter)
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The image is rendered in device pixels: a 16×16 item at ratio 2 asks for 32×32, which is
    // then drawn back into the logical rect.
    const QSize pixels = (size() * ratio).toSize();
    if (cache_.size() != pixels)
        cache_ = Images::render(name_, pixels, color_);
    // An unknown name or an empty size leaves a null image, and nothing is drawn.
    if (!cache_.isNull())
        painter->drawImage(QRectF(QPointF(0, 0), size()), cache_);
}

} // namespace murmurix::ui
