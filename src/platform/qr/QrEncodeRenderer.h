#pragma once

#include "platform/qr/QrRenderer.h"

namespace murmurix::qr {

/// libqrencode for the modules, QPainter for the bitmap, QPdfWriter for the PDF.
class QrEncodeRenderer final : public QrRenderer {
public:
    runtime::Result<QImage, QrError> renderBitmap(const QrDocument& document, int sizePx) override;
    runtime::Result<QByteArray, QrError> pdfData(const QImage& bitmap, double pageSizePt) override;
};

} // namespace murmurix::qr
