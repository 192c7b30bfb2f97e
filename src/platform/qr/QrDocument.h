#pragma once

#include <QColor>

#include <string>

namespace murmurix::qr {

/// What a QR image shows and in which colours. The symbol uses error correction level Q, no
/// quiet zone and no logo; its dark modules are drawn as circles and its three finder patterns
/// as rounded squares (ring and centre alike), which standard phone scanners read.
struct QrDocument {
    /// Encoded byte for byte as UTF-8, with no wrapping.
    std::string content;
    QColor backgroundColor = Qt::transparent;
    QColor foregroundColor = Qt::black;
};

} // namespace murmurix::qr
