/*
 * Paints the login model's QR image, tinted with a colour. tinted_ caches the tinted copy. It is
 * emptied whenever the model's image or the colour changes, and the next paint builds it again.
 */
#include "app/views/QrCodeImage.h"

#include "app/views/LoginViewModel.h"

#include <QPainter>

namespace murmurix::app {

QrCodeImage::QrCodeImage(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void QrCodeImage::setModel(LoginViewModel* model)
{
    if (model == model_) {
        return;
    }
    if (model_) {
        // Drops every connection from the old model to this item, so that model's image changes no
        // longer clear the cache.
        disconnect(model_, nullptr, this, nullptr);
    }
    model_ = model;
    if (model_) {
        connect(model_, &LoginViewModel::qrCodeImageChanged, this, &QrCodeImage::imageChanged);
    }
    imageChanged();
    emit modelChanged();
}

void QrCodeImage::setColor(const QColor& color)
{
    if (color == color_) {
        return;
    }
    color_ = color;
    imageChanged();
    emit colorChanged();
}

void QrCodeImage::imageChanged()
{
    tinted_ = {};
    update();
}

void QrCodeImage::paint(QPainter* painter)
{
    if (tinted_.isNull() && model_ && model_->hasQrCodeImage()) {
        tinted_ = model_->qrCodeImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter tint(&tinted_);
        // SourceIn keeps each pixel's alpha and replaces its colour, so only the image's opaque
        // parts take color_.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(tinted_.rect(), color_);
    }
    if (tinted_.isNull()) {
        return;
    }
    // Example: a 100×100 image in a 200×150 item fits as 150×150 and is drawn at (25, 0).
    const QSizeF fitted = QSizeF(tinted_.size()).scaled(size(), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, tinted_);
}

} // namespace murmurix::app
