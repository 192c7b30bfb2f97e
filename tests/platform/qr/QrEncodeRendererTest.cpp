/*
 * Checks QrEncodeRenderer by rendering content into a square bitmap, decoding it back, and
 * exporting the bitmap as a one-page PDF. The command-line tools pdfinfo and pdftoppm then inspect
 * the PDF and turn it back into an image. renderBitmap and pdfData return result objects, and ok()
 * is checked before value() or error() is used. A parameterised suite runs the round trip over
 * several kinds of content. Other tests check colours, finder geometry and the error code for each
 * kind of failure.
 */
#include "platform/qr/QrEncodeRenderer.h"

#include "support/QrDecode.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace murmurix::qr {
namespace {

using test::decodeQr;
using test::onPlate;

// Every test uses the same 600 px bitmap and 2048-point PDF page.
constexpr int bitmapPx = 600;
constexpr double pagePt = 2048;

// On failure this logs the error message and returns a null QImage, so the caller's size check
// then fails.
QImage renderOk(QrEncodeRenderer& renderer, const std::string& content)
{
    auto bitmap = renderer.renderBitmap(QrDocument{content}, bitmapPx);
    EXPECT_TRUE(bitmap.ok()) << (bitmap.ok() ? "" : bitmap.error().message);
    return bitmap.ok() ? bitmap.value() : QImage();
}

// Runs an external tool and fails the test on a 30 s timeout or a non-zero exit code, with stderr
// as the failure text. It returns stdout as UTF-8.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct ContentCase {
    const char* name;
    std::string content;
};

class QrContentTest : public testing::TestWithParam<ContentCase> {};

TEST_P(QrContentTest, BitmapAndPdfPageDecodeToExactlyTheContent)
{
    QrEncodeRenderer renderer;
    const QImage bitmap = renderOk(renderer, GetParam().content);
    ASSERT_EQ(bitmap.size(), QSize(bitmapPx, bitmapPx));
    EXPECT_EQ(decodeQr(onPlate(bitmap, Qt::white, 40)), GetParam().content);

    auto pdf = renderer.pdfData(bitmap, pagePt);
    ASSERT_TRUE(pdf.ok()) << pdf.error().message;
    QTemporaryDir dir;
    const QString pdfPath = dir.filePath("qr.pdf");
    QFile file(pdfPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pdf.value());
    file.close();

    // pdfinfo must report exactly one page, of the requested size in points.
    const QString info = run("pdfinfo", {pdfPath});
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+2048 x 2048 pts"))) << info.toStdString();

    // 18 dpi draws the 2,048-point page at 512 pixels.
    run("pdftoppm", {"-r", "18", "-png", "-singlefile", pdfPath, dir.filePath("page")});
    // With -singlefile, pdftoppm writes page.png without a page-number suffix.
    const QImage page(dir.filePath("page.png"));
    ASSERT_EQ(page.size(), QSize(512, 512));
    EXPECT_EQ(decodeQr(onPlate(page, Qt::white, 40)), GetParam().content);
}

// Each case's name becomes the test name suffix, so names must consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Contents, QrContentTest,
    testing::Values(ContentCase{"LowerCaseUuid", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                    ContentCase{"UpperCaseLettersAndDigitsOnly", "ABC123"},
                    ContentCase{"UrlLikeCharacters", "a b&c=d?e/f#g%h:i+j"},
                    ContentCase{"LongText", std::string(200, 'x') + "-end"}),
    [](const auto& info) { return info.param.name; });

TEST(QrEncodeRendererTest, DrawsBlackModulesOnATransparentBackground)
{
    QrEncodeRenderer renderer;
    const QImage bitmap = renderOk(renderer, "0f8fad5b-d9cb-469f-a165-70867728950e");
    int transparent = 0;
    int black = 0;
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            const QColor pixel = bitmap.pixelColor(x, y);
            // Each bool adds 0 or 1. Fully transparent pixels count as background and opaque pure
            // black pixels as modules. Anti-aliased edge pixels count as neither.
            transparent += pixel.alpha() == 0;
            black += pixel.alpha() == 255 && pixel.red() == 0 && pixel.green() == 0 && pixel.blue() == 0;
        }
    }
    const int all = bitmap.width() * bitmap.height();
    // Background and modules must each cover more than a quarter of the area.
    EXPECT_GT(transparent, all / 4);
    EXPECT_GT(black, all / 4);
    // A 36-character id is a 29-module symbol reaching the bitmap's edges (no quiet zone): the
    // centre of the top-left finder is solid and its outer corner rounded off.
    const int finderCentre = bitmapPx * 7 / (2 * 29);
    EXPECT_EQ(bitmap.pixelColor(finderCentre, finderCentre), QColor(Qt::black));
    // Pixel (1, 1) lies in the finder's outer corner, which must be transparent because the corner
    // is rounded.
    EXPECT_EQ(bitmap.pixelColor(1, 1).alpha(), 0);
}

TEST(QrEncodeRendererTest, ReportsWhatCannotBeRendered)
{
    QrEncodeRenderer renderer;
    // Empty content and 3000 characters both fail at encoding. 20 px cannot give each of 29
    // modules a pixel, so that case fails at rendering instead.
    struct Case {
        const char* name;
        std::string content;
        int sizePx;
        QrErrorCode code;
    } cases[] = {
        {"empty content", "", bitmapPx, QrErrorCode::encodingFailed},
        {"too long for level Q", std::string(3000, 'x'), bitmapPx, QrErrorCode::encodingFailed},
        {"fewer pixels than modules", "0f8fad5b-d9cb-469f-a165-70867728950e", 20, QrErrorCode::renderingFailed},
    };
    for (const Case& c : cases) {
        auto bitmap = renderer.renderBitmap(QrDocument{c.content}, c.sizePx);
        ASSERT_FALSE(bitmap.ok()) << c.name;
        EXPECT_EQ(bitmap.error().code, c.code) << c.name;
        EXPECT_FALSE(bitmap.error().message.empty()) << c.name;
    }
    // A null image cannot be exported and gives exportFailed.
    auto pdf = renderer.pdfData(QImage(), pagePt);
    ASSERT_FALSE(pdf.ok());
    EXPECT_EQ(pdf.error().code, QrErrorCode::exportFailed);
}

} // namespace
} // namespace murmurix::qr
