/*
 * Renders a QR symbol with libqrencode and QPainter, and wraps a finished bitmap into a one-page
 * PDF. renderBitmap encodes the content at level Q and paints each dark non-finder module as a
 * circle. It then draws the three finders as rounded shapes on top. pdfData draws a given bitmap
 * over a single page. Each call builds its own objects and keeps no state.
 */
#include "platform/qr/QrEncodeRenderer.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace murmurix::qr {

namespace {

constexpr int finderModules = 7;
// libqrencode marks finder patterns and their separators with this bit of a module's byte.
constexpr unsigned char finderBit = 0x40;

struct QrCodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeDeleter>;

QPainterPath roundedSquare(double x, double y, double side, double radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, side, side), radius, radius);
    return path;
}

// A finder: a 7-module ring around a 3-module centre, both with rounded corners.
void drawFinder(QPainter& painter, double x, double y, double module)
{
    // The odd-even fill cuts the 5-module square out of the 7-module one, leaving a ring one
    // module thick; the centre sits one module inside that hole.
    QPainterPath ring = roundedSquare(x, y, 7 * module, 2.2 * module);
    ring.addPath(roundedSquare(x + module, y + module, 5 * module, 1.5 * module));
    ring.setFillRule(Qt::OddEvenFill);
    painter.drawPath(ring);
    painter.drawPath(roundedSquare(x + 2 * module, y + 2 * module, 3 * module, 1.0 * module));
}

} // namespace

runtime::Result<QImage, QrError> QrEncodeRenderer::renderBitmap(const QrDocument& document, int sizePx)
{
    // errno is cleared so that its value after a failure comes from this encode; ERANGE is
    // reported as content too long.
    errno = 0;
    // Version 0 lets libqrencode pick the smallest symbol that holds the content.
    QrCodePtr code(QRcode_encodeData(static_cast<int>(document.content.size()),
                                     reinterpret_cast<const unsigned char*>(document.content.data()), 0, QR_ECLEVEL_Q));
    if (!code) {
        const int error = errno;
        const char* reason = error == ERANGE ? "content too long for a QR code"
                             : document.content.empty() ? "empty content"
                                                        : std::strerror(error);
        return QrError{QrErrorCode::encodingFailed, std::string("cannot encode QR code: ") + reason};
    }
    const int width = code->width;
    // Fewer pixels than modules would make a module narrower than a pixel, so a 21-module symbol
    // needs at least 21 px.
    if (sizePx < width) {
        return QrError{QrErrorCode::renderingFailed,
                       "a " + std::to_string(sizePx) + " px bitmap cannot hold " + std::to_string(width) + " modules"};
    }

    QImage image(sizePx, sizePx, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return QrError{QrErrorCode::renderingFailed, "cannot allocate the QR bitmap"};
    }
    image.fill(document.backgroundColor);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(document.foregroundColor);
    // The module size can be fractional: 200 px over 25 modules is 8.0, but 100 px over 29 modules
    // is about 3.45, and antialiasing softens the edges.
    const double module = double(sizePx) / width;
    for (int row = 0; row < width; ++row) {
        for (int column = 0; column < width; ++column) {
            const unsigned char cell = code->data[row * width + column];
            // Bit 1 marks a dark module. Modules with the finder bit are left to drawFinder, so
            // circles never overlap the rounded squares.
            if ((cell & 1) && !(cell & finderBit)) {
                painter.drawEllipse(QRectF(column * module, row * module, module, module));
            }
        }
    }
    // Finders sit at the top-left, top-right and bottom-left corners; in a 25-module symbol the
    // far ones start at module 18.
    const double far = (width - finderModules) * module;
    drawFinder(painter, 0, 0, module);
    drawFinder(painter, far, 0, module);
    drawFinder(painter, 0, far, module);
    painter.end();
    return image;
}

runtime::Result<QByteArray, QrError> QrEncodeRenderer::pdfData(const QImage& bitmap, double pageSizePt)
{
    if (bitmap.isNull()) {
        return QrError{QrErrorCode::exportFailed, "no bitmap to export"};
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one unit is one point, so the bitmap is drawn over a rectangle the
        // size of the page in points.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QSizeF(pageSizePt, pageSizePt), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter;
        if (!painter.begin(&writer)) {
            return QrError{QrErrorCode::exportFailed, "cannot start the PDF document"};
        }
        painter.drawImage(QRectF(0, 0, pageSizePt, pageSizePt), bitmap);
        // The end result is checked because writing the PDF can still fail after drawing
        // succeeded.
        if (!painter.end()) {
            return QrError{QrErrorCode::exportFailed, "cannot finish the PDF document"};
        }
    }
    return data;
}

} // namespace murmurix::qr
