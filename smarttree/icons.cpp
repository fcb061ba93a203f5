/*
 * Paints the tree's small pictures with QPainter and returns them as QImages. GetCachedGlyph first
 * brings the size to one that is drawn, through GlyphSizeFor, and calls DrawGlyph only when that
 * slot is still empty; DrawGlyph prepares a named transparent canvas and passes it to one shape
 * function. Check images go another way: DrawCheckImage splits the index into a shape and a state,
 * and LoadCheckImage paints anew on each call. The drawing functions keep nothing between calls;
 * the cache's slots are the only lasting state.
 */
#include "smarttree/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace quellix {

namespace {

// Indexed by the TGlyphKind value, so the order must follow the enum. A kind added there without a
// name here still compiles and leaves a null entry.
const char* const kKindNames[gkGlyphKindCount] = {
    "WINPLUS_NORMAL",   "WINPLUS_HOT",       "WINMINUS_NORMAL", "WINMINUS_HOT",
    "TRI_COLLAPSED_NORMAL", "TRI_COLLAPSED_HOT", "TRI_EXPANDED_NORMAL", "TRI_EXPANDED_HOT",
    "SORT_ASC",         "SORT_DESC",         "DROP_LEFT",       "DROP_RIGHT",
};

QImage NewCanvas(int size, const QString& name)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels. Clearing them first also lets antialiased edges blend
    // into transparency.
    image.fill(Qt::transparent);
    image.setText(QStringLiteral("name"), name);
    return image;
}

QPen RoundPen(const QColor& color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A border of whole pixels, drawn on pixel centres so that it stays crisp.
QRectF PixelBox(int size, double inset, double penWidth)
{
    // For size 16, inset 0.1 and a pen of 1, the inset rounds to 2, so the box runs from 2.5 to
    // 13.5 and its stroke covers exactly pixels 2 to 13.
    const double start = std::round(size * inset) + penWidth / 2.0;
    const double extent = size - 2 * std::round(size * inset) - penWidth;
    return QRectF(start, start, extent, extent);
}

void DrawButtonBox(QPainter& p, int s, TThemeMode theme, bool hot, bool minus)
{
    const bool dark = theme == tmDark;
    const QColor border = hot ? (dark ? QColor(0x4c, 0xc2, 0xff) : QColor(0x00, 0x78, 0xd4))
                              : (dark ? QColor(0x8c, 0x8c, 0x8c) : QColor(0x8a, 0x8a, 0x8a));
    const QColor fill = hot ? (dark ? QColor(0x1f, 0x3a, 0x50) : QColor(0xe5, 0xf1, 0xfb))
                            : (dark ? QColor(0x26, 0x26, 0x26) : QColor(0xff, 0xff, 0xff));
    const QColor sign = hot ? (dark ? QColor(0x4c, 0xc2, 0xff) : QColor(0x00, 0x63, 0xb1))
                            : (dark ? QColor(0xe0, 0xe0, 0xe0) : QColor(0x33, 0x33, 0x33));
    // The border grows with the picture in whole pixels: 1 at size 9, 2 at 17, 4 at 49.
    const double pen = std::max(1.0, std::round(s / 11.0));
    const QRectF box = PixelBox(s, 0.0, pen);
    p.setPen(QPen(border, pen));
    p.setBrush(fill);
    p.drawRoundedRect(box, s * 0.12, s * 0.12);
    // The sign: whole pixels, centred on the box's middle pixel (sizes are odd).
    const int mid = s / 2;
    const int arm = std::max(1, int(std::round(s * 0.27)));
    // Odd, so the sign sits on the middle pixel: 1 up to 26 pixels, 3 up to 42, then 5.
    const int thick = std::max(1, ((s + 5) / 16) * 2 - 1);
    p.setPen(Qt::NoPen);
    p.setBrush(sign);
    // At size 33, mid is 16, arm 9 and thick 3, so the bar starts at row 15 and spans columns 7 to
    // 25, with 16 in the centre both ways.
    const int from = mid - (thick - 1) / 2;
    p.drawRect(QRect(mid - arm, from, 2 * arm + 1, thick));
    // The minus is the horizontal bar alone; a plus adds the same bar turned upright.
    if (!minus)
        p.drawRect(QRect(from, mid - arm, thick, 2 * arm + 1));
}

void DrawTriangle(QPainter& p, int s, TThemeMode theme, bool hot, bool expanded)
{
    const bool dark = theme == tmDark;
    const QColor color = hot ? (dark ? QColor(0x4c, 0xc2, 0xff) : QColor(0x00, 0x78, 0xd4))
                             : (dark ? QColor(0xc0, 0xc0, 0xc0) : QColor(0x6d, 0x6d, 0x6d));
    const double w = std::max(1.0, s / 9.0);
    p.setPen(RoundPen(color, w));
    p.setBrush(Qt::NoBrush);
    const double c = s / 2.0;
    const double a = s * 0.22;
    QPainterPath path;
    // An open angle, stroked and not filled. At size 25 the expanded one runs through (7, 9.75),
    // (12.5, 15.25) and (18, 9.75), pointing down; the collapsed one swaps x and y and points
    // right.
    if (expanded) {
        path.moveTo(c - a, c - a / 2);
        path.lineTo(c, c + a / 2);
        path.lineTo(c + a, c - a / 2);
    } else {
        path.moveTo(c - a / 2, c - a);
        path.lineTo(c + a / 2, c);
        path.lineTo(c - a / 2, c + a);
    }
    p.drawPath(path);
}

void DrawSort(QPainter& p, int s, TThemeMode theme, bool descending)
{
    const QColor color = theme == tmDark ? QColor(0xc8, 0xc8, 0xc8) : QColor(0x60, 0x60, 0x60);
    p.setPen(RoundPen(color, std::max(1.0, s / 12.0)));
    p.setBrush(Qt::NoBrush);
    const double c = s / 2.0;
    const double a = s * 0.25;
    QPainterPath path;
    // y grows downwards, so dir 1 puts the tip below. At size 16 descending runs (4, 6), (8, 10),
    // (12, 6), and ascending is its mirror image with the tip at (8, 6).
    const double dir = descending ? 1 : -1;
    path.moveTo(c - a, c - dir * a / 2);
    path.lineTo(c, c + dir * a / 2);
    path.lineTo(c + a, c - dir * a / 2);
    p.drawPath(path);
}

void DrawDrop(QPainter& p, int s, TThemeMode theme, bool left)
{
    const QColor color = theme == tmDark ? QColor(0x4c, 0xc2, 0xff) : QColor(0x00, 0x78, 0xd4);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // A bar at the marked edge and an arrow pointing at it.
    const double bar = std::max(2.0, s / 8.0);
    const double x0 = left ? s * 0.1 : s * 0.9 - bar;
    p.drawRect(QRectF(x0, s * 0.1, bar, s * 0.8));
    QPainterPath arrow;
    // Leaves one pixel between bar and arrow. At size 16 the left mark has its bar from 1.6 to 3.6
    // and the tip at 4.6; the right mark mirrors this with the tip at 11.4.
    const double tip = left ? x0 + bar + 1 : x0 - 1;
    const double back = left ? s * 0.9 : s * 0.1;
    arrow.moveTo(tip, s / 2.0);
    arrow.lineTo(back, s * 0.22);
    arrow.lineTo(back, s * 0.78);
    arrow.closeSubpath();
    p.drawPath(arrow);
}

// CheckColors fills the fields by position, so their order matters. Border and Fill paint an empty
// circle or box; Accent and Mark paint one that is on or mixed.
struct TCheckColors {
    QColor Border;
    QColor Fill;
    QColor Accent;  // the fill of a checked or mixed box
    QColor Mark;
};

// variant: 0 normal, 1 hot, 2 pressed, 3 disabled.
TCheckColors CheckColors(bool dark, int variant)
{
    // Variant 0 has no case of its own in either theme; it takes the default, as would a value
    // outside 1 to 3.
    if (!dark) {
        switch (variant) {
        case 1: return {QColor(0x00, 0x78, 0xd4), QColor(0xf3, 0xf9, 0xfe), QColor(0x1a, 0x86, 0xd9), Qt::white};
        case 2: return {QColor(0x00, 0x5a, 0x9e), QColor(0xcc, 0xe4, 0xf7), QColor(0x00, 0x5a, 0x9e), Qt::white};
        case 3: return {QColor(0xc8, 0xc8, 0xc8), QColor(0xf5, 0xf5, 0xf5), QColor(0xc8, 0xc8, 0xc8), Qt::white};
        default: return {QColor(0x76, 0x76, 0x76), Qt::white, QColor(0x00, 0x78, 0xd4), Qt::white};
        }
    }
    switch (variant) {
    case 1: return {QColor(0x4c, 0xc2, 0xff), QColor(0x2a, 0x2a, 0x2a), QColor(0x62, 0xcb, 0xff), Qt::black};
    case 2: return {QColor(0x3a, 0xa0, 0xd8), QColor(0x1b, 0x34, 0x47), QColor(0x3a, 0xa0, 0xd8), Qt::black};
    case 3: return {QColor(0x5a, 0x5a, 0x5a), QColor(0x2b, 0x2b, 0x2b), QColor(0x5a, 0x5a, 0x5a), QColor(0x9a, 0x9a, 0x9a)};
    default: return {QColor(0x9e, 0x9e, 0x9e), QColor(0x1e, 0x1e, 0x1e), QColor(0x4c, 0xc2, 0xff), Qt::black};
    }
}

}  // namespace

// The range check keeps the table lookup in bounds; gkGlyphKindCount itself counts as unknown and
// gives a null string.
QString GlyphKindName(TGlyphKind kind)
{
    return kind >= 0 && kind < gkGlyphKindCount ? QString::fromLatin1(kKindNames[kind]) : QString();
}

QString ThemeName(TThemeMode theme)
{
    return theme == tmDark ? QStringLiteral("DARK") : QStringLiteral("LIGHT");
}

QString GlyphResourceName(TGlyphKind kind, TThemeMode theme, int size)
{
    // The two-argument arg fills %1 and %2 in one pass, leaving %3 for the size: gkSortAsc, light,
    // 16 becomes "ST_SORT_ASC_LIGHT_16".
    return QStringLiteral("ST_%1_%2_%3").arg(GlyphKindName(kind), ThemeName(theme)).arg(size);
}

// The index is padded to two digits, so 7 in the dark theme at size 16 gives
// "ST_CHECK_07_DARK_16".
QString CheckImageResourceName(int index, bool dark, int size)
{
    return QStringLiteral("ST_CHECK_%1_%2_%3")
        .arg(index, 2, 10, QLatin1Char('0'))
        .arg(ThemeName(dark ? tmDark : tmLight))
        .arg(size);
}

int SnapGlyphSize(int size, double scale)
{
    // nearbyint rounds halves to even in the default rounding mode.
    const double n = std::nearbyint(size * scale);
    if (n <= 20)
        return 16;
    if (n <= 28)
        return 24;
    if (n <= 40)
        return 32;
    return 48;
}

int GlyphSizeFor(TGlyphKind kind, int size)
{
    // Relies on the enum's order: sort glyphs and drop marks come after the expand buttons.
    if (kind >= gkSortAsc)
        return SnapGlyphSize(size, 1.0);
    // These limits match the cache's 41 sizes per kind and theme, so they must change together
    // with kSizes.
    size = std::clamp(size, 9, 49);
    // An odd size has a true middle pixel for the plus and minus signs. Going down is within
    // range, since the smallest even size, 10, becomes 9.
    if (size % 2 == 0)
        --size;
    return size;
}

// Draws at exactly the size given; snapping and clamping are left to GlyphSizeFor.
QImage DrawGlyph(TGlyphKind kind, TThemeMode theme, int size)
{
    if (kind < 0 || kind >= gkGlyphKindCount || size <= 0)
        return QImage();
    QImage image = NewCanvas(size, GlyphResourceName(kind, theme, size));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Expand buttons come in normal and hot pairs, hot at the odd value. The upper bound is needed
    // because gkSortDesc and gkDropRight are odd as well.
    const bool hot = kind <= gkTriExpandedHot && (kind % 2) == 1;
    switch (kind) {
    case gkWinPlusNormal:
    case gkWinPlusHot:
        DrawButtonBox(p, size, theme, hot, false);
        break;
    case gkWinMinusNormal:
    case gkWinMinusHot:
        DrawButtonBox(p, size, theme, hot, true);
        break;
    case gkTriCollapsedNormal:
    case gkTriCollapsedHot:
        DrawTriangle(p, size, theme, hot, false);
        break;
    case gkTriExpandedNormal:
    case gkTriExpandedHot:
        DrawTriangle(p, size, theme, hot, true);
        break;
    case gkSortAsc:
    case gkSortDesc:
        DrawSort(p, size, theme, kind == gkSortDesc);
        break;
    case gkDropLeft:
    case gkDropRight:
        DrawDrop(p, size, theme, kind == gkDropLeft);
        break;
    default:
        break;
    }
    return image;
}

QImage DrawCheckImage(int index, bool dark, int size)
{
    if (index < 1 || index > 24 || size <= 0)
        return QImage();
    QImage image = NewCanvas(size, CheckImageResourceName(index, dark, size));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Six groups of four states each. Index 14 gives 13 / 4 = 3 and 13 % 4 = 1: a checked box,
    // hot.
    const int group = (index - 1) / 4;  // radio off, radio on, box off, box on, box mixed, push button
    const int variant = (index - 1) % 4;
    const TCheckColors c = CheckColors(dark, variant);
    const double pen = std::max(1.0, std::round(size / 16.0));
    const double s = size;
    if (group <= 1) {
        const QRectF circle = PixelBox(size, 0.1, pen);
        if (group == 0) {
            p.setPen(QPen(c.Border, pen));
            p.setBrush(c.Fill);
            p.drawEllipse(circle);
        } else {
            p.setPen(QPen(c.Accent, pen));
            p.setBrush(c.Accent);
            p.drawEllipse(circle);
            p.setPen(Qt::NoPen);
            p.setBrush(c.Mark);
            // The dot's 0.16 is a radius, so at size 24 it is about 7.7 pixels across.
            p.drawEllipse(circle.center(), s * 0.16, s * 0.16);
        }
    } else if (group <= 4) {
        const QRectF box = PixelBox(size, 0.1, pen);
        const double radius = s * 0.12;
        if (group == 2) {
            p.setPen(QPen(c.Border, pen));
            p.setBrush(c.Fill);
            p.drawRoundedRect(box, radius, radius);
        } else {
            p.setPen(QPen(c.Accent, pen));
            p.setBrush(c.Accent);
            p.drawRoundedRect(box, radius, radius);
            // The lower limit keeps the mark readable on small boxes; it takes effect up to size
            // 13.
            p.setPen(RoundPen(c.Mark, std::max(1.5, s * 0.11)));
            p.setBrush(Qt::NoBrush);
            if (group == 3) {
                QPainterPath mark;
                // Points are fractions of the size, so the tick scales with the box: a short
                // stroke down to the right, then a longer one up.
                mark.moveTo(s * 0.28, s * 0.52);
                mark.lineTo(s * 0.43, s * 0.67);
                mark.lineTo(s * 0.73, s * 0.35);
                p.drawPath(mark);
            } else {
                p.drawLine(QPointF(s * 0.3, s * 0.5), QPointF(s * 0.7, s * 0.5));
            }
        }
    } else {
        // Push button states: a raised face, hot, pressed and disabled.
        QColor face, border;
        // Buttons have colours of their own, indexed by variant in the same order as CheckColors:
        // normal, hot, pressed, disabled.
        if (!dark) {
            const QColor faces[4] = {QColor(0xfd, 0xfd, 0xfd), QColor(0xe5, 0xf1, 0xfb), QColor(0xcc, 0xe4, 0xf7),
                                     QColor(0xf5, 0xf5, 0xf5)};
            const QColor borders[4] = {QColor(0xd0, 0xd0, 0xd0), QColor(0x00, 0x78, 0xd4), QColor(0x00, 0x5a, 0x9e),
                                       QColor(0xe0, 0xe0, 0xe0)};
            face = faces[variant];
            border = borders[variant];
        } else {
            const QColor faces[4] = {QColor(0x2d, 0x2d, 0x2d), QColor(0x3a, 0x3a, 0x3a), QColor(0x1b, 0x34, 0x47),
                                     QColor(0x27, 0x27, 0x27)};
            const QColor borders[4] = {QColor(0x4a, 0x4a, 0x4a), QColor(0x4c, 0xc2, 0xff), QColor(0x3a, 0xa0, 0xd8),
                                       QColor(0x3a, 0x3a, 0x3a)};
            face = faces[variant];
            border = borders[variant];
        }
        p.setPen(QPen(border, pen));
        p.setBrush(face);
        p.drawRoundedRect(PixelBox(size, 0.06, pen), s * 0.15, s * 0.15);
    }
    return image;
}

QImage TIconCache::GetCachedGlyph(TGlyphKind kind, TThemeMode theme, int size)
{
    if (kind < 0 || kind >= gkGlyphKindCount)
        return QImage();
    // Must come before the slot is computed, as it brings any size, even zero or negative, into 9
    // to 49. Requests for 15 and 16 of an expand button thus share one picture.
    size = GlyphSizeFor(kind, size);
    // Kind, then theme, then size. Kind 1, theme value 1 and size 17 give 82 + 41 + 8 = 131; the
    // highest slot, 983, is the last of 984. This holds only while the theme's value is 0 or 1.
    const int slot = int(kind) * 2 * kSizes + int(theme) * kSizes + (size - 9);
    // A reference, so the drawing below lands in the slot itself. The returned QImage shares its
    // pixels with the slot until someone writes to it.
    QImage& image = m_slots[size_t(slot)];
    if (image.isNull())
        image = DrawGlyph(kind, theme, size);
    return image;
}

// Static and without a slot: each call paints the picture again, so a caller that needs it often
// has to keep it.
QImage TIconCache::LoadCheckImage(int index, bool dark, int size)
{
    return DrawCheckImage(index, dark, size);
}

}  // namespace quellix
