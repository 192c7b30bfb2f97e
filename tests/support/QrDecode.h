#pragma once

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <optional>
#include <string>

namespace murmurix::test {

/// `image` laid on an opaque `plate` colour with `margin` pixels around it, as a reader sees it
/// drawn on a window.
inline QImage onPlate(const QImage& image, const QColor& plate, int margin)
{
    QImage out(image.width() + 2 * margin, image.height() + 2 * margin, QImage::Format_RGB32);
    out.fill(plate);
    QPainter painter(&out);
    painter.drawImage(margin, margin, image);
    return out;
}

/// The text of the one QR code that zbarimg finds in `image`, its bytes unchanged; nothing when
/// it finds none.
inline std::optional<std::string> decodeQr(const QImage& image)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("qr.png");
    if (!image.save(path)) {
        return std::nullopt;
    }
    QProcess zbar;
    zbar.start("zbarimg", {"--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", "-Sbinary", path});
    if (!zbar.waitForFinished(30000) || zbar.exitStatus() != QProcess::NormalExit || zbar.exitCode() != 0) {
        return std::nullopt;
    }
    return zbar.readAllStandardOutput().toStdString();
}

} // namespace murmurix::test
