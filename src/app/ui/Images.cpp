#include "app/ui/Images.h"

#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QPainter>

#include <algorithm>

namespace murmurix::ui::Images {

QStringList names()
{
    return {QStringLiteral("MenuBarIcon"), QStringLiteral("pause"), QStringLiteral("xmark"), QStringLiteral("qrCode"),
        QStringLiteral("trash"), QStringLiteral("uploadError"), QStringLiteral("checkmark"), QStringLiteral("chevronRight")};
}

namespace {

QImage draw(const QString& name, QSize size, const QColor& color)
{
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

} // namespace

QImage render(const QString& name, QSize size, const QColor& color)
{
    if (!names().contains(name) || size.isEmpty())
        return {};
    // Each picture is drawn once per size and colour; lists of rows share it. Items paint on
    // the scene graph's render thread, the tray on the main thread.
    static QMutex mutex;
    static QHash<QString, QImage> drawn;
    const QMutexLocker lock(&mutex);
    const QString key = QStringLiteral("%1/%2x%3/%4").arg(name).arg(size.width()).arg(size.height()).arg(color.name(QColor::HexArgb));
    auto it = drawn.find(key);
    if (it == drawn.end())
        it = drawn.insert(key, draw(name, size, color));
    return *it;
}

QIcon trayIcon()
{
    // The panel's colour is not the app's appearance, and panels come light and dark: the black
    // picture reads on a light panel, its white rim (a pixel at 16 and 22) on a dark one.
    QIcon icon;
    for (const int side : {16, 22, 32, 48}) {
        const QSize size(side, side);
        const QImage rim = render(QStringLiteral("MenuBarIcon"), size, Qt::white);
        QImage picture(size, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        const int width = std::max(1, side / 16);
        for (int dx = -width; dx <= width; ++dx)
            for (int dy = -width; dy <= width; ++dy)
                painter.drawImage(QPoint(dx, dy), rim);
        painter.drawImage(QPoint(0, 0), render(QStringLiteral("MenuBarIcon"), size, Qt::black));
        painter.end();
        icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}

} // namespace murmurix::ui::Images
