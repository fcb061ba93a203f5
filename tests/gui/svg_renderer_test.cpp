// The SVG renderer: every picture the program names renders from the compiled-in
// resources; size, scale, alignment and grey conversion show in the pixels; missing
// and malformed pictures raise instead of drawing or crashing.
#include "gui/controls/svg_renderer.h"

#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

namespace quellix {
namespace {

// Counts the pixels with any alpha above zero, so soft, half transparent edges count too. QRect's
// bottom() and right() are the last row and column inside it, hence the inclusive loops; a
// rectangle without width or height gives 0. The area must lie inside the image, because pixel()
// gives no defined value outside it.
int OpaqueCount(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += qAlpha(image.pixel(x, y)) > 0;
    return n;
}

QImage Transparent(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory; without this fill the tests that expect a count of
    // 0 would count leftovers.
    image.fill(Qt::transparent);
    return image;
}

TEST(SVGRenderer, RendersEveryPictureTheProgramNames)
{
    for (const char* name : {"MAIN_ICON", "MAIN_ICON_MONO_DARK", "MAIN_ICON_MONO_LIGHT", "CLOSE", "STACKED",
                             "REGULAR", "WELCOME_WINDOWS"}) {
        const QImage image = SVGRenderer().Render(name, QSize(32, 32), false, taCenter, tlCenter);
        ASSERT_EQ(image.size(), QSize(32, 32)) << name;
        // The bar is low on purpose of shape, not of colour: more than 32 of the 1024 pixels, so a
        // thin glyph passes and a blank picture fails.
        EXPECT_GT(OpaqueCount(image, image.rect()), 32) << name;
    }
}

TEST(SVGRenderer, MainIconIsTheColourLogoWithTransparentCorners)
{
    // Names match without regard to case, like the resource names they stand for.
    const QImage image = SVGRenderer().Render("main_icon", QSize(64, 64), false, taCenter, tlCenter);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(63, 63)), 0);
    const QColor background = image.pixelColor(32, 4);
    EXPECT_EQ(background.alpha(), 255);
    // Colours are compared by distance and by bounds, not by exact value, so small differences in
    // rasterising do not matter.
    EXPECT_GT(background.blue(), background.red() + 80);  // the blue tile
    const QColor upArrow = image.pixelColor(44, 40);
    EXPECT_GT(upArrow.red(), 200);                         // the amber arrow
    EXPECT_LT(upArrow.blue(), 120);
}

TEST(SVGRenderer, DrawRendersAtTheScaledSizeAndStretchesIntoTheRectangle)
{
    const QImage scaled = SVGRenderer().Render("MAIN_ICON", QSize(48, 48), false, taCenter, tlCenter);
    EXPECT_EQ(scaled.size(), QSize(48, 48));

    QImage canvas = Transparent({64, 64});
    {
        // The inner scope ends the painter before the canvas is read below.
        QPainter p(&canvas);
        // With scale 1.5 the 32 x 32 rectangle stands for a 48 x 48 picture, which still has to
        // land inside the 32 x 32 rectangle.
        SVGRenderer().Draw(p, "MAIN_ICON", QRect(16, 16, 32, 32), 1.5, false, taCenter, tlCenter);
    }
    // The four strips together cover everything outside the target, which spans rows and columns
    // 16 to 47.
    EXPECT_EQ(OpaqueCount(canvas, QRect(0, 0, 64, 16)), 0);
    EXPECT_EQ(OpaqueCount(canvas, QRect(0, 48, 64, 16)), 0);
    EXPECT_EQ(OpaqueCount(canvas, QRect(0, 0, 16, 64)), 0);
    EXPECT_EQ(OpaqueCount(canvas, QRect(48, 0, 16, 64)), 0);
    // At least three quarters, 768 of 1024 pixels, must be painted; a picture drawn unstretched or
    // shrunk into a corner would fall short.
    EXPECT_GT(OpaqueCount(canvas, QRect(16, 16, 32, 32)), 32 * 32 * 3 / 4);
}

TEST(SVGRenderer, KeepsTheAspectRatioAndAligns)
{
    // The welcome picture is 320 x 120: in a 300 x 60 box it is 160 wide.
    struct Case {
        // The scale is the smaller of 300/320 and 60/120, so 0.5 and a picture of 160 x 60. It
        // covers columns 0 to 159 at the left, 140 to 299 at the right and 70 to 229 centred. The
        // empty areas stop five columns short of those edges to leave room for soft pixels.
        TAlignment horz;
        QRect empty;    // must stay transparent
        QRect painted;  // must hold some of the picture
    } cases[] = {
        {taLeftJustify, QRect(165, 0, 135, 60), QRect(0, 0, 160, 60)},
        {taRightJustify, QRect(0, 0, 135, 60), QRect(140, 0, 160, 60)},
        {taCenter, QRect(0, 0, 65, 60), QRect(70, 0, 160, 60)},
    };
    for (const Case& c : cases) {
        const QImage image = SVGRenderer().Render("WELCOME_WINDOWS", QSize(300, 60), false, c.horz, tlCenter);
        EXPECT_EQ(OpaqueCount(image, c.empty), 0) << c.horz;
        EXPECT_GT(OpaqueCount(image, c.painted), 1000) << c.horz;
    }
    // In a 160 x 160 box it is 60 high: top, middle or bottom.
    const QImage top = SVGRenderer().Render("WELCOME_WINDOWS", QSize(160, 160), false, taCenter, tlTop);
    const QImage bottom = SVGRenderer().Render("WELCOME_WINDOWS", QSize(160, 160), false, taCenter, tlBottom);
    const QImage middle = SVGRenderer().Render("WELCOME_WINDOWS", QSize(160, 160), false, taCenter, tlCenter);
    // The width limits here: 160/320 is 0.5 again, so 60 rows. They are 0 to 59 at the top, 100 to
    // 159 at the bottom and 50 to 109 in the middle; the empty areas keep two rows away from them.
    EXPECT_EQ(OpaqueCount(top, QRect(0, 62, 160, 98)), 0);
    EXPECT_EQ(OpaqueCount(bottom, QRect(0, 0, 160, 98)), 0);
    EXPECT_EQ(OpaqueCount(middle, QRect(0, 0, 160, 48)), 0);
    EXPECT_EQ(OpaqueCount(middle, QRect(0, 112, 160, 48)), 0);
    EXPECT_GT(OpaqueCount(middle, QRect(0, 50, 160, 60)), 1000);
}

TEST(SVGRenderer, GrayscaleKeepsShapeAndAlpha)
{
    const QImage colour = SVGRenderer().Render("MAIN_ICON", QSize(32, 32), false, taCenter, tlCenter);
    const QImage grey = SVGRenderer().Render("MAIN_ICON", QSize(32, 32), true, taCenter, tlCenter);
    ASSERT_EQ(grey.size(), colour.size());
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QColor c = grey.pixelColor(x, y);
            // Alpha must match for each pixel, including the soft edges; equal channels are asked
            // only of fully opaque pixels.
            ASSERT_EQ(c.alpha(), colour.pixelColor(x, y).alpha()) << x << "," << y;
            if (c.alpha() == 255) {
                ASSERT_EQ(c.red(), c.green()) << x << "," << y;
                ASSERT_EQ(c.green(), c.blue()) << x << "," << y;
            }
        }
    }
}

TEST(SVGRenderer, GrayscaleWeighsLinearLight)
{
    // The weights apply to linear light, and the sum is then encoded again. Pure green has 0.7152
    // of the light, which encodes to about 220; weighing the stored values directly would give
    // about 182, and 54 instead of 127 for red.
    struct Case {
        QRgb in;
        int grey;
    } cases[] = {
        {qRgb(0, 0, 0), 0},
        {qRgb(255, 255, 255), 255},
        {qRgb(128, 128, 128), 128},  // a grey stays itself
        {qRgb(0, 255, 0), 220},      // 0.7152 of linear light
        {qRgb(255, 0, 0), 127},      // 0.2126
        {qRgb(0, 0, 255), 76},       // 0.0722
    };
    for (const Case& c : cases) {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setPixel(0, 0, c.in);
        // Converts the image in place, so the same pixel is read back afterwards.
        ToGrayscale(image);
        const QColor out = image.pixelColor(0, 0);
        EXPECT_NEAR(out.red(), c.grey, 1) << std::hex << c.in;
        EXPECT_EQ(out.red(), out.blue());
        EXPECT_EQ(out.alpha(), 255);
    }
}

TEST(SVGRenderer, MissingPictureRaisesAndDrawsNothing)
{
    QImage canvas = Transparent({32, 32});
    QPainter p(&canvas);
    EXPECT_THROW(SVGRenderer().Draw(p, "NO_SUCH_PICTURE", QRect(0, 0, 32, 32), 1.0, false, taCenter, tlCenter),
                 EResNotFound);
    EXPECT_THROW(SVGRenderer().Draw(p, "", QRect(0, 0, 32, 32), 1.0, false, taCenter, tlCenter), EResNotFound);
    // Ends the painter before the canvas is read; the exceptions must have left it usable up to
    // here.
    p.end();
    EXPECT_EQ(OpaqueCount(canvas, canvas.rect()), 0);
    // EXPECT_THROW does not hand over the exception, so the message is read in a catch of its own.
    try {
        TSVGRenderer::LoadResource("NO_SUCH_PICTURE");
    } catch (const EResNotFound& e) {
        EXPECT_STREQ(e.what(), "Resource NO_SUCH_PICTURE not found");
    }
}

TEST(SVGRenderer, MalformedDocumentsAreRejected)
{
    // The last entry passes its length, 7 bytes, because it starts with a zero byte and would
    // otherwise be taken as an empty string.
    const QByteArray documents[] = {
        QByteArray(),
        QByteArray("not an svg at all"),
        QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect width="),
        QByteArray("<?xml version=\"1.0\"?><html><body/></html>"),
        QByteArray("\x00\xff\xfe<svg", 7),
    };
    for (const QByteArray& svg : documents)
        EXPECT_THROW(TSVGRenderer::RenderData(svg, QSize(16, 16), false, taCenter, tlCenter), EInvalidGraphic)
            << svg.toStdString();
}

TEST(SVGRenderer, EmptyRectangleDrawsNothing)
{
    QImage canvas = Transparent({16, 16});
    QPainter p(&canvas);
    // A rectangle without width and, in the next call, a scale of zero both leave nothing to
    // render; neither may raise, although the picture exists.
    SVGRenderer().Draw(p, "MAIN_ICON", QRect(4, 4, 0, 10), 1.0, false, taCenter, tlCenter);
    SVGRenderer().Draw(p, "MAIN_ICON", QRect(4, 4, 10, 10), 0.0, false, taCenter, tlCenter);
    p.end();
    EXPECT_EQ(OpaqueCount(canvas, canvas.rect()), 0);
}

class TLogoBox : public QWidget {
protected:
    // Qt allows a painter on a widget only inside its paint event, so DrawControl is tested from
    // here.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        SVGRenderer().DrawControl(p, *this, "MAIN_ICON", false, taLeftJustify, tlCenter);
    }
};

TEST(SVGRenderer, DrawControlFillsTheClientAreaAligned)
{
    TLogoBox box;
    box.setAttribute(Qt::WA_TranslucentBackground);
    box.setAutoFillBackground(false);
    box.resize(96, 48);
    QImage image = Transparent(box.size());
    // Passing DrawChildren alone leaves out DrawWindowBackground, which is among the default
    // flags; a painted background would make the empty half count as covered.
    box.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Left-aligned 48 x 48 logo: the right half stays empty.
    EXPECT_GT(OpaqueCount(image, QRect(0, 0, 48, 48)), 48 * 48 * 3 / 4);
    EXPECT_EQ(OpaqueCount(image, QRect(50, 0, 46, 48)), 0);
}

}  // namespace
}  // namespace quellix
