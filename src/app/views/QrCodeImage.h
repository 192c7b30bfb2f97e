#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace murmurix::app {

class LoginViewModel;

/// The login view model's QR image drawn as a template: its opaque parts in `color`, scaled to
/// fit the item with its aspect kept and centred.
class QrCodeImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murmurix::app::LoginViewModel* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit QrCodeImage(QQuickItem* parent = nullptr);

    LoginViewModel* model() const { return model_; }
    void setModel(LoginViewModel* model);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void modelChanged();
    void colorChanged();

private:
    void imageChanged();

    QPointer<LoginViewModel> model_;
    QColor color_ = Qt::black;
    QImage tinted_;
};

} // namespace murmurix::app
