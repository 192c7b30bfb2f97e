#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

namespace murmurix::ui {

/// The application's one-colour images (SVG resources of the QML module): MenuBarIcon, pause,
/// xmark, qrCode, trash, uploadError, checkmark and chevronRight.
namespace Images {

/// Every image name.
QStringList names();
/// The image `name` drawn at `size` device pixels in `color`; a null image for an unknown name.
/// Thread-safe.
QImage render(const QString& name, QSize size, const QColor& color);
/// The tray icon: MenuBarIcon at 16, 22, 32 and 48 pixels, dark inside a light rim, so that it
/// reads on light and dark panels alike.
QIcon trayIcon();

} // namespace Images

} // namespace murmurix::ui
