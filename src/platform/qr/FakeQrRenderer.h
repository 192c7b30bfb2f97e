#pragma once

#include "platform/qr/QrRenderer.h"

#include <optional>
#include <vector>

namespace murmurix::qr {

/// A renderer for tests: a plain square bitmap per document, with failures on demand and a
/// record of the contents rendered.
class FakeQrRenderer final : public QrRenderer {
public:
    /// The next renderBitmap() calls fail with this error until it is cleared.
    std::optional<QrError> bitmapFailure;
    /// The next pdfData() calls fail with this error until it is cleared.
    std::optional<QrError> pdfFailure;
    /// Contents of every renderBitmap() call, in order.
    std::vector<std::string> renderedContents;

    runtime::Result<QImage, QrError> renderBitmap(const QrDocument& document, int sizePx) override
    {
        renderedContents.push_back(document.content);
        if (bitmapFailure) {
            return *bitmapFailure;
        }
        QImage image(sizePx, sizePx, QImage::Format_ARGB32_Premultiplied);
        image.fill(document.foregroundColor);
        return image;
    }

    runtime::Result<QByteArray, QrError> pdfData(const QImage&, double) override
    {
        if (pdfFailure) {
            return *pdfFailure;
        }
        return QByteArray("%PDF-1.4 fake");
    }
};

} // namespace murmurix::qr
