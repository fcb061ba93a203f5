// The graph window's tool-bar pictures: each of the ten is drawn, no two alike, in
// the colour asked for on a transparent ground; an unknown index gives an empty one.
#include "gui/graph_toolbar_icons.h"

#include <QImage>
#include <QSet>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

QImage Picture(int index, const QColor& color)
{
    return GraphToolbarIcon(index, color).pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

int Opaque(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) == 255;
    return n;
}

TEST(GraphToolbarIcons, TenDistinctPicturesInTheTextColour)
{
    const QColor text(200, 40, 10);
    QSet<QByteArray> seen;
    for (int index = 0; index < 10; ++index) {
        const QImage image = Picture(index, text);
        ASSERT_EQ(image.size(), QSize(32, 32)) << index;
        EXPECT_GT(Opaque(image), 20) << index;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << index;  // transparent ground
        // Every fully covered pixel is the colour asked for.
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                if (qAlpha(image.pixel(x, y)) == 255) {
                    ASSERT_EQ(QColor(image.pixel(x, y)).rgb() & 0xFFFFFF, text.rgb() & 0xFFFFFF) << index;
                }
            }
        }
        seen.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    }
    EXPECT_EQ(seen.size(), 10);
    EXPECT_EQ(Opaque(Picture(10, text)), 0);
}

}  // namespace
