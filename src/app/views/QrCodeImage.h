#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace murmurix::app {

/// A QR bitmap drawn as a template: its opaque parts in `color`, scaled to fit the item with
/// its aspect kept and centred.
class QrCodeImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit QrCodeImage(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void colorChanged();

private:
    QImage image_;
    QColor color_ = Qt::black;
    QImage tinted_;
};

} // namespace murmurix::app
