#pragma once

#include "platform/qr/QrDocument.h"
#include "platform/runtime/Result.h"

#include <QByteArray>
#include <QImage>

#include <string>

namespace murmurix::qr {

enum class QrErrorCode {
    /// The content cannot be encoded: empty, or too long for a symbol at level Q.
    encodingFailed,
    /// The bitmap could not be made (for example a size below one pixel per module).
    renderingFailed,
    /// The PDF document could not be written.
    exportFailed,
};

struct QrError {
    QrErrorCode code;
    std::string message;
};

/// Renders QR documents as square bitmaps and wraps a bitmap into a one-page PDF. Stateless;
/// callable from any thread.
class QrRenderer {
public:
    QrRenderer() = default;
    QrRenderer(const QrRenderer&) = delete;
    QrRenderer& operator=(const QrRenderer&) = delete;
    virtual ~QrRenderer() = default;

    /// A `sizePx` x `sizePx` bitmap (premultiplied ARGB) whose whole area is the symbol.
    virtual runtime::Result<QImage, QrError> renderBitmap(const QrDocument& document, int sizePx) = 0;
    /// The data of a PDF document of one square page, `pageSizePt` points wide at 72 dots per
    /// inch, with `bitmap` drawn over the whole page.
    virtual runtime::Result<QByteArray, QrError> pdfData(const QImage& bitmap, double pageSizePt) = 0;
};

} // namespace murmurix::qr
