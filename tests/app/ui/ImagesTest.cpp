/*
 * Tests the Images renderer. Each named picture must draw in exactly the asked colour on a
 * transparent ground. Repeated renders with the same name, size and colour must return one image,
 * shown by an equal cacheKey. An unknown name or an empty size gives a null image, and the tray
 * icon must give pixmaps at 16 and 22 pixels.
 */
#include "app/ui/Images.h"

#include <gtest/gtest.h>

namespace murmurix::ui {
namespace {

TEST(ImagesTest, EveryImageDrawsInTheAskedColourOnATransparentGround)
{
    const QColor red(0xFF, 0x4D, 0x4D);
    ASSERT_EQ(Images::names().size(), 8);
    for (const QString& name : Images::names()) {
        const QImage image = Images::render(name, QSize(48, 48), red).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        int opaque = 0;
        int transparent = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Pixels with partial alpha are antialiased edges and count in neither group. Only
                // fully opaque ones must match the colour exactly.
                if (pixel.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(pixel.rgb(), red.rgb()) << name.toStdString();
                } else if (pixel.alpha() == 0) {
                    ++transparent;
                }
            }
        }
        // A 48 by 48 image has 2304 pixels. More than 48 opaque ones means something visible was
        // drawn, and more than 576 (a quarter) transparent ones means the ground stays clear.
        EXPECT_GT(opaque, 48) << name.toStdString() << " draws something";
        EXPECT_GT(transparent, 48 * 48 / 4) << name.toStdString() << " leaves its ground clear";
    }
}

TEST(ImagesTest, EachPictureIsDrawnOncePerSizeAndColour)
{
    const QImage first = Images::render("trash", QSize(20, 20), Qt::black);
    EXPECT_EQ(Images::render("trash", QSize(20, 20), Qt::black).cacheKey(), first.cacheKey());
    EXPECT_NE(Images::render("trash", QSize(20, 20), Qt::white).cacheKey(), first.cacheKey());
    EXPECT_NE(Images::render("trash", QSize(24, 24), Qt::black).cacheKey(), first.cacheKey());
}

TEST(ImagesTest, AnUnknownNameDrawsNothing)
{
    EXPECT_TRUE(Images::render("nope", QSize(16, 16), Qt::black).isNull());
    EXPECT_TRUE(Images::render("pause", QSize(0, 0), Qt::black).isNull());
}

TEST(ImagesTest, TheTrayIconHasThePanelSizes)
{
    const QIcon icon = Images::trayIcon();
    for (const int side : {16, 22})
        EXPECT_EQ(icon.pixmap(QSize(side, side)).size(), QSize(side, side));
}

} // namespace
} // namespace murmurix::ui
