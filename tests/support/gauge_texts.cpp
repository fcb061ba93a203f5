// A control's texts against the strings expected (see gauge_texts.h): the expected
// string is written anew in the font and colour the control reports, at the place it
// reports, and the two pictures' ink is compared pixel by pixel; the reported font
// and box against the ones its rules give.
#include "support/gauge_texts.h"

#include "smarttree/core.h"
#include "smarttree/core_options.h"
#include "support/text_visible.h"
#include "support/window_check.h"

#include <QFontMetrics>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace quellix::test {

namespace {

// Pixels at least half the way from background to ink count as ink; a colour that
// hardly differs from the background has none.
constexpr double kLeastInkDistance = 40;

// Checks painted texts in two independent ways. CompareText uses TInk, which tells ink from
// background by colour, to compare the picture with the expected string; as it writes that string
// in the reported font, colour and place, it cannot notice that those are wrong. WrongSize covers
// font and box by holding them against a TTextRule, and WrongGaugeSizes works such rules out anew
// from the control's size and scale. The functions named Wrong... return one message per mismatch,
// so an empty list means agreement; lists of texts are matched by index, which makes painting
// order part of the check.
class TInk {
public:
    TInk(const QColor& ink, const QColor& background)
        : m_background(background), m_dr(ink.red() - background.red()), m_dg(ink.green() - background.green()),
          m_db(ink.blue() - background.blue()), m_length2(m_dr * m_dr + m_dg * m_dg + m_db * m_db)
    {
    }
    // Compares squares, so a distance of 40 means m_length2 of at least 1600. At asks this first,
    // which also keeps it from dividing by zero when ink and background are equal.
    bool Visible() const { return m_length2 >= kLeastInkDistance * kLeastInkDistance; }
    bool At(const QImage& image, int x, int y) const
    {
        if (!Visible())
            return false;
        const QColor c = image.pixelColor(x, y);
        // The pixel's place on the line from background (0) to ink (1). For black on white, grey
        // 127 gives 128 / 255 = 0.502 and is ink, while grey 128 gives 0.498 and is not.
        const double along = ((c.red() - m_background.red()) * m_dr + (c.green() - m_background.green()) * m_dg +
                              (c.blue() - m_background.blue()) * m_db) /
                             m_length2;
        if (along < 0.5 || along > 1.2)
            return false;  // the background, an edge's faint half, or a much stronger stroke
        // Close to the line from background to ink: another colour of that lightness
        // is no ink.
        const double er = c.red() - m_background.red() - along * m_dr,
                     eg = c.green() - m_background.green() - along * m_dg,
                     eb = c.blue() - m_background.blue() - along * m_db;
        // The squared distance from that line, relative to its length. Pure red in a black on
        // white text has along = 0.667 but comes to 0.22 here, above the limit of 0.09, so it is
        // no ink.
        return (er * er + eg * eg + eb * eb) / m_length2 <= 0.3 * 0.3;
    }

private:
    const QColor m_background;
    // The order matters: members are initialised as declared, and m_length2 is computed from the
    // three before it.
    const double m_dr, m_dg, m_db, m_length2;
};

}  // namespace

bool TTextComparison::Same() const
{
    // Asks for at least 3 inked pixels and one per glyph, so a text in an invisible colour does
    // not pass by matching nothing. Up to a twentieth may differ, but 2 are always allowed: 200
    // inked pixels allow 10, and 39 allow 2.
    return ExpectedInk >= std::max(3, Glyphs) && Differing <= std::max(2, ExpectedInk / 20);
}

// The offset is the control's place in the image; painted holds the control's own coordinates.
TTextComparison CompareText(const QImage& image, const TDrawnText& painted, const QString& expected, QPoint offset)
{
    TTextComparison result;
    result.Glyphs = GlyphCount(expected);
    const QFontMetrics metrics(painted.Font);
    const QPointF origin = painted.Origin + QPointF(offset);
    // Where either the painted text or the expected one can have ink: their line
    // boxes and the expected glyphs' own bounds (a pixel more each way for an origin
    // between pixels).
    const QPoint corner = origin.toPoint();
    const QRect expectedBox(corner.x(), corner.y() - metrics.ascent(), metrics.horizontalAdvance(expected),
                            metrics.height());
    // The painted box is part of the area so that ink left over from a longer, wrong text counts
    // as differing too.
    const QRect area = (painted.Rect.translated(offset) | expectedBox | metrics.boundingRect(expected).translated(corner))
                           .adjusted(-1, -1, 1, 1)
                           .intersected(image.rect());
    // With nothing of the text inside the image there is no ink to count, and the comparison fails
    // in Same.
    if (area.isEmpty())
        return result;
    const QColor background = DominantColour(image, area);
    QImage written(area.size(), QImage::Format_ARGB32_Premultiplied);
    written.fill(background);
    {
        QPainter p(&written);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setFont(painted.Font);
        p.setPen(painted.Color);
        // The origin keeps its fraction of a pixel, because rounding it would shift the smoothed
        // edges against the painted ones.
        p.drawText(origin - QPointF(area.topLeft()), expected);
    }
    const TInk ink(painted.Color, background);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            const bool want = ink.At(written, x, y);
            const bool have = ink.At(image, area.left() + x, area.top() + y);
            result.ExpectedInk += want;
            // Counts both ways: ink that is missing and ink that should not be there.
            result.Differing += want != have;
        }
    return result;
}

// Lists the texts ring by ring as amount, allowance, title and badge, with the caption last.
// WrongGaugeTexts pairs them by index, so this order must match the order of painting.
QStringList ExpectedGaugeTexts(const TGaugeData& d)
{
    // A text given in the data wins over the formatted number.
    const auto amount = [](const QString& text, quint64 value) { return text.isEmpty() ? FormatAmount(value) : text; };
    const bool noQuota = !d.NoQuotaText.isEmpty();
    QStringList texts;
    const auto ring = [&](const QString& title, const QString& usedText, quint64 used, const QString& allowanceText,
                          quint64 allowance) {
        texts << amount(usedText, used);
        // The format is copied first, since replace changes the string it is called on and d is
        // const.
        texts << (noQuota ? d.NoQuotaText : QString(d.AllowanceFormat).replace(QStringLiteral("%s"),
                                                                               amount(allowanceText, allowance)));
        texts << title;
        // Without a quota there is no badge, so a ring has three texts instead of four.
        if (!noQuota) {
            const TBudgetState state = GetBudgetState(used, allowance, d.TimeFraction);
            texts << (state == bsOverBudget ? d.OverBudgetText
                      : state == bsOnBudget ? d.OnBudgetText
                                            : d.UnderBudgetText);
        }
    };
    if (d.Mode == gmSeparate) {
        ring(d.PeakTitle, d.PeakUsageText, d.PeakUsage, d.PeakAllowanceText, d.PeakAllowance);
        ring(d.OffPeakTitle, d.OffPeakUsageText, d.OffPeakUsage, d.OffPeakAllowanceText, d.OffPeakAllowance);
    } else {
        // A single ring takes its numbers from the Peak fields too; only the title comes from
        // elsewhere.
        ring(d.UsedTitle, d.PeakUsageText, d.PeakUsage, d.PeakAllowanceText, d.PeakAllowance);
    }
    if (!d.PeriodCaption.isEmpty())
        texts << d.PeriodCaption;
    return texts;
}

QStringList WrongGaugeTexts(const QImage& image, const TGaugeTexts& painted, const QStringList& expected,
                            QPoint offset)
{
    QStringList wrong;
    // A different count is reported, and the common part is still compared. A text missing early
    // shifts the rest, so one omission may bring several messages.
    if (painted.size() != expected.size())
        wrong << QStringLiteral("%1 texts painted, %2 expected").arg(painted.size()).arg(expected.size());
    for (qsizetype i = 0; i < std::min(painted.size(), expected.size()); ++i) {
        const TGaugeText& t = painted[i];
        const TTextComparison c = CompareText(image, t, expected[i], offset);
        if (!c.Same())
            wrong << QStringLiteral("ring %1 %2: \"%3\" expected at %4,%5, %6 of its %7 inked pixels differ")
                         .arg(t.Ring)
                         .arg(GaugeTextName(t.Kind), expected[i])
                         .arg(t.Rect.x() + offset.x())
                         .arg(t.Rect.y() + offset.y())
                         .arg(c.Differing)
                         .arg(c.ExpectedInk);
    }
    return wrong;
}

QString GaugeTextName(TGaugeTextKind kind)
{
    switch (kind) {
    case TGaugeTextKind::UsedAmount: return QStringLiteral("used amount");
    case TGaugeTextKind::Allowance: return QStringLiteral("allowance");
    case TGaugeTextKind::Title: return QStringLiteral("title");
    case TGaugeTextKind::Badge: return QStringLiteral("badge");
    case TGaugeTextKind::Caption: return QStringLiteral("caption");
    }
    return {};
}

QRect LineBox(const QFont& font, const QString& text, QPoint topLeft)
{
    const QFontMetrics metrics(font);
    return QRect(topLeft, QSize(metrics.horizontalAdvance(text), metrics.height()));
}

QRect LineBoxLeftCentred(const QFont& font, const QString& text, const QRect& box)
{
    return LineBox(font, text, QPoint(box.left(), box.top() + (box.height() - QFontMetrics(font).height()) / 2));
}

// Halves are cut to whole pixels: a 40-pixel text in a 101-pixel box starts 30 from the left. A
// text wider than the box gets a negative start and sticks out on both sides.
QRect LineBoxCentred(const QFont& font, const QString& text, const QRect& box)
{
    const QFontMetrics metrics(font);
    return LineBox(font, text,
                   QPoint(box.left() + (box.width() - metrics.horizontalAdvance(text)) / 2,
                          box.top() + (box.height() - metrics.height()) / 2));
}

namespace {

QString Size(const QFont& font)
{
    // Qt reports a pixel size of -1 for a font set in points, hence the choice of unit.
    return font.pixelSize() > 0 ? QStringLiteral("%1 px").arg(font.pixelSize())
                                : QStringLiteral("%1 pt").arg(font.pointSizeF());
}

QString Box(const QRect& r)
{
    return QStringLiteral("%1x%2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

}  // namespace

QStringList WrongSize(const TDrawnText& painted, const TTextRule& rule)
{
    QStringList wrong;
    const QString what = QStringLiteral("%1 \"%2\"").arg(rule.What, painted.Text);
    // Compared in the unit the rule uses. A font painted in points fails a rule in pixels, as its
    // pixel size is -1.
    const bool sameSize = rule.Font.pixelSize() > 0 ? painted.Font.pixelSize() == rule.Font.pixelSize()
                                                    : painted.Font.pointSizeF() == rule.Font.pointSizeF();
    if (!sameSize)
        wrong << QStringLiteral("%1: painted at %2, its rules give %3").arg(what, Size(painted.Font), Size(rule.Font));
    if (painted.Font.bold() != rule.Font.bold())
        wrong << QStringLiteral("%1: painted %2, its rules give it %3")
                     .arg(what, painted.Font.bold() ? QStringLiteral("bold") : QStringLiteral("regular"),
                          rule.Font.bold() ? QStringLiteral("bold") : QStringLiteral("regular"));
    const QRect& have = painted.Rect;
    const QRect& want = rule.Line;
    // The size must match exactly, while the position may be off by one pixel each way to allow
    // for rounding.
    if (have.size() != want.size() || std::abs(have.x() - want.x()) > 1 || std::abs(have.y() - want.y()) > 1)
        wrong << QStringLiteral("%1: painted in %2, its rules give %3").arg(what, Box(have), Box(want));
    return wrong;
}

QStringList WrongDrawnTexts(const QImage& image, const TDrawnTexts& painted, const QList<TTextRule>& rules,
                            QPoint offset)
{
    QStringList wrong;
    if (painted.size() != rules.size())
        wrong << QStringLiteral("%1 texts painted, %2 expected").arg(painted.size()).arg(rules.size());
    for (qsizetype i = 0; i < std::min(painted.size(), rules.size()); ++i) {
        const TDrawnText& t = painted[i];
        const TTextRule& rule = rules[i];
        const TTextComparison c = CompareText(image, t, rule.Expected, offset);
        if (!c.Same())
            wrong << QStringLiteral("%1: \"%2\" expected at %3,%4, %5 of its %6 inked pixels differ")
                         .arg(rule.What, rule.Expected)
                         .arg(t.Rect.x() + offset.x())
                         .arg(t.Rect.y() + offset.y())
                         .arg(c.Differing)
                         .arg(c.ExpectedInk);
        // Takes no offset, because the reported box and the rule's line are both in the control's
        // coordinates.
        wrong << WrongSize(t, rule);
        // An invalid colour in a rule means that the colour is not checked.
        if (rule.Color.isValid() && t.Color != rule.Color)
            wrong << QStringLiteral("%1: painted in %2, its rules give %3")
                         .arg(rule.What, t.Color.name(), rule.Color.name());
    }
    return wrong;
}

QStringList WrongEmptyListMessage(const QImage& image, const TBaseVirtualTree& list, const QWidget& window,
                                  const QString& expected)
{
    const QWidget* viewport = list.viewport();
    const int header = list.HeaderHeightShown();
    // The message is centred in the part of the viewport below the header, not in the whole of it.
    const QRect rows(0, header, viewport->width(), viewport->height() - header);
    const QFont font = list.font();
    // One rule, so the list is expected to report exactly one text. The image shows the window,
    // and mapTo gives the viewport's place in it.
    return WrongDrawnTexts(image, list.EmptyListTexts(),
                           {{QStringLiteral("empty list"), expected, font, LineBoxCentred(font, expected, rows),
                             ResolveTreeColor(clGrayText, list.palette())}},
                           viewport->mapTo(&window, QPoint(0, 0)));
}

// Leaves a margin all round and a strip for the caption below, and halves the rest for two rings.
// For 400x300 at s = 1 the frame is 370x270 from 15,15, the caption 12 high and the bottom 285 -
// 20 = 265; the rings meet at x = 200.
QList<QRectF> GaugeRingRects(TGaugeMode mode, QSize pixels, double s)
{
    const double inset = std::lround(15 * s);
    const QRectF frame(inset, inset, pixels.width() - 2 * inset, pixels.height() - 2 * inset);
    // A 22nd of the frame's height, held between 11 and 18 times s. WrongGaugeSizes repeats this
    // and the inset for the caption, so both places must change together.
    const int caption = int(std::lround(std::max(11 * s, std::min(frame.height() / 22, 18 * s))));
    const double bottom = frame.bottom() - (caption + std::lround(8 * s));
    if (mode != gmSeparate)
        return {QRectF(QPointF(frame.left(), frame.top()), QPointF(frame.right(), bottom))};
    const double mid = frame.left() + std::floor(frame.width() / 2);
    return {QRectF(QPointF(frame.left(), frame.top()), QPointF(mid, bottom)),
            QRectF(QPointF(mid, frame.top()), QPointF(frame.right(), bottom))};
}

// Checks font size, weight and place but not the wording: each rule expects the very text that was
// painted.
QStringList WrongGaugeSizes(const TGaugeTexts& painted, const TGaugeData& data, QSize pixels, double s)
{
    const TGaugePalette& palette = data.Palette;
    const auto font = [&](double pixelHeight, bool bold) {
        QFont f;
        if (!palette.FontName.isEmpty())
            f.setFamily(palette.FontName);
        f.setPixelSize(std::max(1, int(std::lround(pixelHeight))));
        f.setBold(bold);
        return f;
    };
    const QList<QRectF> rects = GaugeRingRects(data.Mode, pixels, s);
    QStringList wrong;
    for (const TGaugeText& t : painted) {
        TTextRule rule;
        rule.What = GaugeTextName(t.Kind) + QStringLiteral(" of ring %1").arg(t.Ring);
        rule.Expected = t.Text;
        // Reads rule.Font by reference when called, so a case must set the font before it asks for
        // a place.
        const auto centred = [&](int top) {
            const int width = QFontMetrics(rule.Font).horizontalAdvance(t.Text);
            return QPoint(int(std::lround(rects.value(t.Ring).center().x() - width / 2.0)), top);
        };
        // Handled before the ring number is checked, since the caption is placed by the frame and
        // not by a ring.
        if (t.Kind == TGaugeTextKind::Caption) {
            const double inset = std::lround(15 * s);
            const QRectF frame(inset, inset, pixels.width() - 2 * inset, pixels.height() - 2 * inset);
            const int caption = int(std::lround(std::max(11 * s, std::min(frame.height() / 22, 18 * s))));
            rule.Font = font(caption, false);
            int width = QFontMetrics(rule.Font).horizontalAdvance(t.Text);
            if (width > frame.width() && frame.width() > 0) {
                // Shrinks in proportion to the excess, but not below 9 times s. At s = 1, a
                // 12-pixel caption 444 wide in a frame of 370 becomes 10 pixels; one 740 wide
                // would need 6 and gets 9. The width is then measured again in the new font.
                rule.Font = font(std::max(std::lround(9 * s), std::lround(caption * frame.width() / width)), false);
                width = QFontMetrics(rule.Font).horizontalAdvance(t.Text);
            }
            rule.Line = LineBox(rule.Font, t.Text,
                                QPoint(int(frame.left()) + (int(frame.width()) - width) / 2,
                                       int(frame.bottom()) - rule.Font.pixelSize()));
            wrong << WrongSize(t, rule);
            continue;
        }
        if (t.Ring < 0 || t.Ring >= rects.size()) {
            wrong << QStringLiteral("%1: no such ring").arg(rule.What);
            continue;
        }
        const TGaugeRing ring = GaugeRingGeometry(rects[t.Ring], s);
        const double r = ring.Radius, cy = ring.CenterY;
        // A figure inside the ring keeps its size where it fits, and is made smaller
        // where it does not (GaugeFittedFont, whose own rules its tests hold).
        const double inside = GaugeInnerTextWidth(r, ring.Thickness);
        const auto fitted = [&](double pixelHeight, bool bold) {
            const QFont f = font(pixelHeight, bold);
            if (QFontMetrics(f).horizontalAdvance(t.Text) <= inside)
                return f;
            return GaugeFittedFont(palette, int(std::lround(pixelHeight)), bold, t.Text, inside, s);
        };
        // The title's height and top are worked out ahead of the switch because the badge is
        // placed below them.
        const int titleHeight = int(std::lround(std::max(11 * s, 0.12 * r)));
        const int titleTop = int(std::lround(cy + r + 14 * s));
        switch (t.Kind) {
        case TGaugeTextKind::UsedAmount: {
            rule.Font = fitted(0.3 * r, true);
            const int height = QFontMetrics(rule.Font).height();
            rule.Line = LineBox(rule.Font, t.Text, centred(int(std::lround(cy - height / 2.0 - 0.06 * r))));
            break;
        }
        case TGaugeTextKind::Allowance:
            rule.Font = fitted(std::max(11 * s, 0.14 * r), false);
            rule.Line = LineBox(rule.Font, t.Text, centred(int(std::lround(cy + 0.12 * r))));
            break;
        case TGaugeTextKind::Title:
            rule.Font = font(titleHeight, true);
            rule.Line = LineBox(rule.Font, t.Text, centred(titleTop));
            break;
        case TGaugeTextKind::Badge:
            rule.Font = font(std::max(10 * s, 0.085 * r), true);
            // With r = 100, cy = 150 and s = 1 the title is 12 pixels high at 264, so the badge's
            // top is 264 + 28 + 5 = 297.
            rule.Line = LineBox(rule.Font, t.Text,
                                centred(int(std::lround(titleTop + std::lround(16 * s + titleHeight) + 5 * s))));
            break;
        case TGaugeTextKind::Caption: break;
        }
        wrong << WrongSize(t, rule);
    }
    return wrong;
}

}  // namespace quellix::test
