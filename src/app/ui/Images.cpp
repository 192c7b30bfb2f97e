#include "app/ui/Images.h"

#include <QImageReader>
#include <QPainter>

namespace murmurix::ui::Images {

QStringList names()
{
    return {QStringLiteral("MenuBarIcon"), QStringLiteral("pause"), QStringLiteral("xmark"), QStringLiteral("qrCode"),
        QStringLiteral("trash"), QStringLiteral("uploadError"), QStringLiteral("checkmark"), QStringLiteral("chevronRight")};
}

QImage render(const QString& name, QSize size, const QColor& color)
{
    if (!names().contains(name) || size.isEmpty())
        return {};
    QImageReader reader(QStringLiteral(":/qt/qml/Murmurix/ui/images/%1.svg").arg(name));
    reader.setScaledSize(size);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // The pictures are drawn in one colour: keep their coverage, paint it in `color`.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QIcon trayIcon(const QColor& color)
{
    QIcon icon;
    for (const int side : {16, 22, 32, 48})
        icon.addPixmap(QPixmap::fromImage(render(QStringLiteral("MenuBarIcon"), QSize(side, side), color)));
    return icon;
}

} // namespace murmurix::ui::Images
