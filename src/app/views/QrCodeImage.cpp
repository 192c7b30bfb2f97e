#include "app/views/QrCodeImage.h"

#include <QPainter>

namespace murmurix::app {

QrCodeImage::QrCodeImage(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void QrCodeImage::setImage(const QImage& image)
{
    if (image == image_) {
        return;
    }
    image_ = image;
    tinted_ = {};
    update();
    emit imageChanged();
}

void QrCodeImage::setColor(const QColor& color)
{
    if (color == color_) {
        return;
    }
    color_ = color;
    tinted_ = {};
    update();
    emit colorChanged();
}

void QrCodeImage::paint(QPainter* painter)
{
    if (image_.isNull()) {
        return;
    }
    if (tinted_.isNull()) {
        tinted_ = image_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter tint(&tinted_);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted_.rect(), color_);
    }
    const QSizeF fitted = QSizeF(tinted_.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, tinted_);
}

} // namespace murmurix::app
