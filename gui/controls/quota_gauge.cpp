// The quota gauge: budget state, amounts and ring geometry as pure functions, then
// the painting; see quota_gauge.h.
#include "gui/controls/quota_gauge.h"

#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/controls/qt_colors.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace quellix {

namespace {

constexpr double kPi = std::numbers::pi;

QString Translated(const char* text)
{
    // The English text itself is the key for the lookup, so changing a literal passed in here also
    // changes which translation is found.
    return Lang().Translate(QString::fromLatin1(text));
}

// "%.Nf": the locale's decimal separator, no group separators.
QString Number(double value, int decimals)
{
    QLocale locale;
    // The option is set on this local QLocale, so number formatting elsewhere keeps its
    // separators.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

// ToQColor gives an opaque colour, so transparency has to be set afterwards; the badge's pill uses
// this.
QColor Rgb(TColor color, int alpha = 255)
{
    QColor c = ToQColor(color);
    c.setAlpha(alpha);
    return c;
}

QFont GaugeFont(const TGaugePalette& palette, int pixelHeight, bool bold)
{
    QFont f;
    if (!palette.FontName.isEmpty())
        f.setFamily(palette.FontName);
    // Sized in pixels rather than points, so the heights worked out from the ring's radius hold
    // whatever the dots per inch of the target. Qt rejects a pixel size of zero or less, hence the
    // minimum of 1.
    f.setPixelSize(std::max(1, pixelHeight));
    f.setBold(bold);
    return f;
}

// Where the texts go as they are painted: the list the caller asked for (or none),
// and which ring is being drawn.
struct TTextLog {
    // Null when the caller wants no list; the texts are then painted but not noted.
    TGaugeTexts* Texts = nullptr;
    // Counts the rings from 0 in the order Render draws them; -1 means the text belongs to no
    // ring.
    int Ring = -1;
};

// One line of text with its top-left corner at (x, top), noted in log as kind.
void TextAt(QPainter& p, const QFont& font, int x, int top, const QColor& color, const QString& text,
            const TTextLog& log, TGaugeTextKind kind)
{
    p.setFont(font);
    p.setPen(color);
    // The callers think in top edges, while the point passed on lies on the baseline, so the
    // font's ascent is added.
    const TDrawnText drawn = DrawTextLine(p, QPoint(x, top + QFontMetrics(font).ascent()), text);
    if (log.Texts)
        log.Texts->append(TGaugeText{drawn, kind, kind == TGaugeTextKind::Caption ? -1 : log.Ring});
}

// A text centred horizontally on cx with its top at top.
void CentredText(QPainter& p, const QFont& font, double cx, int top, const QColor& color, const QString& text,
                 const TTextLog& log, TGaugeTextKind kind)
{
    const int width = QFontMetrics(font).horizontalAdvance(text);
    TextAt(p, font, int(std::lround(cx - width / 2.0)), top, color, text, log, kind);
}

// One "%s" in format replaced by text; a format without one is used as it stands.
QString FillFormat(const QString& format, const QString& text)
{
    QString result = format;
    // The first placeholder is replaced and the inserted text is not searched again, so an amount
    // containing "%s" would stay as it is.
    const qsizetype at = result.indexOf(QStringLiteral("%s"));
    if (at >= 0)
        result.replace(at, 2, text);
    return result;
}

}  // namespace

// The width a text inside the ring may take. The radius runs to the middle of the ring's stroke,
// so half the thickness comes off first: radius 100 and thickness 16 give 2 * 92 * 0.86, about 158
// pixels. A thickness of more than twice the radius yields 0, not a negative width.
double GaugeInnerTextWidth(double radius, double thickness)
{
    // The ring's inner edge less a margin; the texts sit near the centre line, where
    // the inside is widest.
    return std::max(0.0, 2 * (radius - thickness / 2) * 0.86);
}

// Returns the font at the wanted height if the text fits in width, otherwise a smaller one. The
// first guess scales the height by width / advance: 30 pixels with an advance of 200 in a width of
// 158 gives 23. The loop then corrects it by measuring. At 9 * s pixels the shrinking stops, so a
// very long text can still come out wider than width.
QFont GaugeFittedFont(const TGaugePalette& palette, int pixelHeight, bool bold, const QString& text, double width,
                      double s)
{
    QFont font = GaugeFont(palette, pixelHeight, bold);
    const int advance = QFontMetrics(font).horizontalAdvance(text);
    // An empty text has no advance and leaves here, which also keeps the division below from
    // dividing by zero.
    if (advance <= width || advance <= 0)
        return font;
    const int smallest = int(std::lround(9 * s));
    int height = std::max(smallest, int(std::floor(pixelHeight * width / advance)));
    font = GaugeFont(palette, height, bold);
    // Glyph widths do not scale exactly with the height: step down the last pixels.
    while (height > smallest && QFontMetrics(font).horizontalAdvance(text) > width)
        font = GaugeFont(palette, --height, bold);
    return font;
}

namespace {

void DrawBadge(QPainter& p, const TGaugePalette& palette, double cx, double top, const QString& text,
               TBudgetState state, int pixelHeight, double s, const TTextLog& log)
{
    const QFont font = GaugeFont(palette, pixelHeight, true);
    const QFontMetrics fm(font);
    const double w = fm.horizontalAdvance(text);
    const double h = fm.height();
    // The pill reaches 12 * s beyond the text on either side and is 10 * s taller than it. The
    // text starts 5 * s below the pill's top, which centres it vertically. The corner radius of
    // half the height turns the ends into semicircles.
    const QRectF pill(QPointF(cx - w / 2 - 12 * s, top), QPointF(cx + w / 2 + 12 * s, top + h + 10 * s));
    const QColor color = Rgb(GaugeStateColor(palette, state));
    QPainterPath path;
    path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    p.fillPath(path, Rgb(GaugeStateColor(palette, state), palette.BadgeAlpha));
    TextAt(p, font, int(std::lround(cx - w / 2)), int(std::lround(top + 5 * s)), color, text, log,
           TGaugeTextKind::Badge);
}

// Paints one ring from back to front: track, progress arc, time marker, then the texts, so the
// marker stays visible across the arc. All positions follow from the radius and centre of
// GaugeRingGeometry, in device pixels.
void DrawRing(QPainter& p, const TGaugePalette& palette, const QRectF& rect, double s, double timeFraction,
              const QString& title, const QString& usedText, const QString& allowanceLine, double fraction,
              TBudgetState state, const QString& badgeText, const TTextLog& log)
{
    const TGaugeRing ring = GaugeRingGeometry(rect, s);
    const double r = ring.Radius;
    const double t = ring.Thickness;
    const double cx = ring.CenterX;
    const double cy = ring.CenterY;
    // This circle is the middle line of the stroke: the pen of width t paints from r - t / 2 to r
    // + t / 2.
    const QRectF circle(cx - r, cy - r, 2 * r, 2 * r);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Rgb(palette.Track), t, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawEllipse(circle);

    const double sweep = GaugeProgressSweep(fraction);
    if (sweep > 0) {
        // The arc starts at twelve o'clock (90 * 16) and the negative span makes it run clockwise.
        // A sweep of pi / 2, a quarter of the allowance, becomes -1440 sixteenths and ends at
        // three o'clock. The round caps add half a thickness beyond each end.
        p.setPen(QPen(Rgb(GaugeStateColor(palette, state)), t, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Qt counts sixteenths of a degree anticlockwise from three o'clock.
        p.drawArc(circle, 90 * 16, -int(std::lround(sweep * 180.0 / kPi * 16.0)));
    }

    const double a = GaugeMarkerAngle(timeFraction);
    p.setPen(QPen(Rgb(palette.Text), std::max(2.5 * s, 0.045 * r), Qt::SolidLine, Qt::RoundCap));
    // The marker runs from 0.7 * t inside the middle line to 0.7 * t outside it, so it sticks out
    // of the ring by 0.2 * t on both sides. GaugeRingGeometry leaves room for the same 0.7 * t at
    // the top.
    p.drawLine(QPointF(cx + (r - 0.7 * t) * std::cos(a), cy + (r - 0.7 * t) * std::sin(a)),
               QPointF(cx + (r + 0.7 * t) * std::cos(a), cy + (r + 0.7 * t) * std::sin(a)));

    // The texts inside the ring keep clear of it: a wide figure (a usage many times
    // the allowance, a long unit) is set smaller rather than run over the ring.
    const double inside = GaugeInnerTextWidth(r, t);
    const QFont usedFont = GaugeFittedFont(palette, int(std::lround(0.3 * r)), true, usedText, inside, s);
    const int usedTextHeight = QFontMetrics(usedFont).height();
    // Raised by 0.06 * r from the exact middle to make room for the allowance line, whose top lies
    // 0.12 * r below the centre.
    CentredText(p, usedFont, cx, int(std::lround(cy - usedTextHeight / 2.0 - 0.06 * r)), Rgb(palette.Text),
                usedText, log, TGaugeTextKind::UsedAmount);
    const int allowanceHeight = int(std::lround(std::max(11 * s, 0.14 * r)));
    CentredText(p, GaugeFittedFont(palette, allowanceHeight, false, allowanceLine, inside, s), cx,
                int(std::lround(cy + 0.12 * r)), Rgb(palette.SubText), allowanceLine, log, TGaugeTextKind::Allowance);
    const int titleHeight = int(std::lround(std::max(11 * s, 0.12 * r)));
    const int titleTop = int(std::lround(cy + r + 14 * s));
    CentredText(p, GaugeFont(palette, titleHeight, true), cx, titleTop, Rgb(palette.SubText), title, log,
                TGaugeTextKind::Title);

    // Render passes an empty badge text when there is no quota; the pill is then left out
    // altogether instead of being drawn empty.
    if (!badgeText.isEmpty())
        DrawBadge(p, palette, cx, titleTop + std::lround(16 * s + titleHeight), badgeText, state,
                  int(std::lround(std::max(10 * s, 0.085 * r))), s, log);
}

}  // namespace

void LightGaugePalette(TGaugePalette& palette)
{
    palette.Background = RGBColor(0xFF, 0xFF, 0xFF);
    palette.Border = RGBColor(0xD1, 0xD5, 0xDB);
    palette.Text = RGBColor(0x1F, 0x29, 0x37);
    palette.SubText = RGBColor(0x6B, 0x71, 0x80);
    palette.Track = RGBColor(0xE5, 0xE7, 0xEB);
    palette.UnderColor = RGBColor(0x10, 0xB9, 0x81);
    palette.OnColor = RGBColor(0xF5, 0x9E, 0x0B);
    palette.OverColor = RGBColor(0xEF, 0x44, 0x44);
    // Out of 255, so the pill is about 15 percent opaque; the badge's text on top of it uses the
    // same state colour at full strength.
    palette.BadgeAlpha = 38;
    palette.FontName = QStringLiteral("Segoe UI");
}

void DarkGaugePalette(TGaugePalette& palette)
{
    palette.Background = RGBColor(0x11, 0x18, 0x27);
    palette.Border = RGBColor(0x4B, 0x55, 0x63);
    palette.Text = RGBColor(0xF3, 0xF3, 0xF4);
    palette.SubText = RGBColor(0x9C, 0xA3, 0xAF);
    palette.Track = RGBColor(0x37, 0x41, 0x51);
    palette.UnderColor = RGBColor(0x34, 0xD3, 0x99);
    palette.OnColor = RGBColor(0xFB, 0xBF, 0x24);
    palette.OverColor = RGBColor(0xF8, 0x71, 0x71);
    palette.BadgeAlpha = 60;
    palette.FontName = QStringLiteral("Segoe UI");
}

// Turns the translation of "%s of %s" into the format for the line below the used amount, which is
// painted as a text of its own. Everything up to and including the first "%s" is dropped, then the
// leading spaces: "%s of %s" becomes "of %s". A translation without any placeholder falls back to
// the English form.
QString AllowanceFormatFrom(const QString& translation)
{
    const qsizetype at = translation.indexOf(QStringLiteral("%s"));
    if (at < 0)
        return QStringLiteral("of %s");
    QString rest = translation.mid(at + 2);
    while (rest.startsWith(QLatin1Char(' ')))
        rest.remove(0, 1);
    return rest;
}

void SetDefaultGaugeTexts(TGaugeData& data)
{
    data.UsedTitle = Translated("Used");
    data.PeakTitle = Translated("Peak Usage");
    data.OffPeakTitle = Translated("Off-Peak Usage");
    data.AllowanceFormat = AllowanceFormatFrom(Translated("%s of %s"));
    data.UnderBudgetText = Translated("Under budget");
    data.OnBudgetText = Translated("On budget");
    data.OverBudgetText = Translated("Over budget");
}

TGaugeData DefaultGaugeData()
{
    TGaugeData data;
    LightGaugePalette(data.Palette);
    SetDefaultGaugeTexts(data);
    return data;
}

// Compares the share of the allowance used with the share of the period gone by. With half the
// period over, 40 of 100 used is a pace of 0.8 and under budget, 50 is 1.0 and on budget, 53 is
// 1.06 and over. The limits 0.85 and 1.05 themselves count as on budget. An allowance of 0 is
// always under budget.
TBudgetState GetBudgetState(quint64 used, quint64 allowance, double timeFraction)
{
    if (allowance == 0)
        return bsUnderBudget;
    // At the very start the division would blow up small amounts: 1 percent used at a time
    // fraction of 0.0005 would be a pace of 20. The negated comparison also catches NaN.
    if (!(timeFraction > 0.001))
        return bsOnBudget;
    const double pace = double(used) / double(allowance) / timeFraction;
    if (pace < 0.85)
        return bsUnderBudget;
    if (pace > 1.05)
        return bsOverBudget;
    return bsOnBudget;
}

// Picks the largest unit the value reaches, in steps of 1024, so the tests must run from TB
// downwards. 1572864 bytes give 1.5 MB. The unit is chosen before rounding: 1048575 bytes, one
// short of a megabyte, read 1024 KB.
QString FormatAmount(quint64 value)
{
    constexpr quint64 KB = 1024, MB = KB * KB, GB = MB * KB, TB = GB * KB;
    const double v = double(value);
    if (value >= TB)
        return Number(v / double(TB), 2) + QLatin1Char(' ') + Translated("TB");
    if (value >= GB)
        return Number(v / double(GB), 1) + QLatin1Char(' ') + Translated("GB");
    if (value >= MB)
        return Number(v / double(MB), 1) + QLatin1Char(' ') + Translated("MB");
    if (value < KB)
        return QString::number(value) + QLatin1Char(' ') + Translated("B");
    return Number(v / double(KB), 0) + QLatin1Char(' ') + Translated("KB");
}

// Not limited to 1: 150 used of 100 gives 1.5, and GaugeProgressSweep does the capping. An
// allowance of 0 gives an empty ring.
double GetUsageFraction(quint64 used, quint64 allowance)
{
    return allowance == 0 ? 0.0 : double(used) / double(allowance);
}

// Fits the ring into rect, limited by either the width or the height left after the texts. At
// scale 1 a rect of 215 by 231 allows 91.5 by width and (231 - 72) / 2.38 = 66.8 by height, so the
// radius is 66.8, the thickness 10.7 and the centre about 80.3 below the top.
TGaugeRing GaugeRingGeometry(const QRectF& rect, double s)
{
    TGaugeRing ring;
    const double w = rect.width();
    const double h = rect.height();
    // Below the ring: the title and the badge (55 + 11 logical pixels).
    double r = std::min(w * 0.5 - 16 * s, (h - 6 * s - (55 * s + std::lround(11 * s))) / 2.38);
    // The minimum wins over the fit: in a very small rect the ring keeps this radius and extends
    // past the rect.
    r = std::max(r, 40 * s);
    ring.Radius = r;
    ring.Thickness = std::max(0.16 * r, 6 * s);
    ring.CenterX = rect.left() + w * 0.5;
    // The 0.7 thicknesses are the marker's reach beyond the middle line, so at twelve o'clock it
    // still ends 6 * s below the rect's top.
    ring.CenterY = rect.top() + 0.7 * ring.Thickness + 6 * s + r;
    return ring;
}

// The arc's angle in radians, a full turn at most. Fractions up to 0.001 give 0, and DrawRing then
// skips the arc, whose round caps would otherwise show as a dot.
double GaugeProgressSweep(double fraction)
{
    const double f = std::min(fraction, 1.0);
    return f > 0.001 ? 2 * kPi * f : 0.0;
}

// Radians with y growing downwards, so angles increase clockwise: fraction 0 is -pi / 2, twelve
// o'clock, and 0.25 is 0, three o'clock. A finished period points to twelve o'clock again.
double GaugeMarkerAngle(double timeFraction)
{
    return 2 * kPi * timeFraction - kPi / 2;
}

TColor GaugeStateColor(const TGaugePalette& palette, TBudgetState state)
{
    switch (state) {
    case bsOnBudget:
        return palette.OnColor;
    case bsOverBudget:
        return palette.OverColor;
    case bsUnderBudget:
        break;
    }
    return palette.UnderColor;
}

TQuotaGauge::TQuotaGauge(QWidget* parent)
    : QWidget(parent), m_data(DefaultGaugeData())
{
    // Qt no longer clears the background before paintEvent, which must therefore cover the whole
    // widget itself; its picture fills rect().
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(460, 280);
}

void TQuotaGauge::SetMode(TGaugeMode value)
{
    if (value == m_data.Mode)
        return;
    m_data.Mode = value;
    update();
}

// Shared by the four amount setters; amount and text are a matching pair in m_data. The text is
// cleared because it describes the old amount; Render formats an empty one afresh. An unchanged
// value keeps its text and causes no repaint.
void TQuotaGauge::SetAmount(quint64& amount, QString& text, qint64 value)
{
    if (quint64(value) == amount)
        return;
    amount = quint64(value);
    text.clear();
    update();
}

void TQuotaGauge::SetPeakUsage(qint64 value)
{
    SetAmount(m_data.PeakUsage, m_data.PeakUsageText, value);
}

void TQuotaGauge::SetPeakAllowance(qint64 value)
{
    SetAmount(m_data.PeakAllowance, m_data.PeakAllowanceText, value);
}

void TQuotaGauge::SetOffPeakUsage(qint64 value)
{
    SetAmount(m_data.OffPeakUsage, m_data.OffPeakUsageText, value);
}

void TQuotaGauge::SetOffPeakAllowance(qint64 value)
{
    SetAmount(m_data.OffPeakAllowance, m_data.OffPeakAllowanceText, value);
}

void TQuotaGauge::SetTimeFraction(double value)
{
    // Clamped before the comparison, so going from 1.2 to 1.5 counts as no change and does not
    // repaint.
    value = std::clamp(value, 0.0, 1.0);
    if (value == m_data.TimeFraction)
        return;
    m_data.TimeFraction = value;
    update();
}

void TQuotaGauge::SetPeriodCaption(const QString& value)
{
    if (value == m_data.PeriodCaption)
        return;
    m_data.PeriodCaption = value;
    update();
}

// Paints the whole gauge into bitmap, with s device pixels to a logical one. Empty texts are
// filled in first, then come background, rings, caption and border. The list in painted is emptied
// even when the bitmap is null, so it never holds texts of an earlier picture.
void TQuotaGauge::Render(QImage& bitmap, const TGaugeData& data, double s, TGaugeTexts* painted)
{
    if (painted)
        painted->clear();
    if (bitmap.isNull())
        return;
    // The texts are completed in a copy; the caller's empty ones stay empty and are worked out
    // again next time, from the amounts and language then in force.
    TGaugeData d = data;
    auto orFormatted = [](QString& text, quint64 value) {
        if (text.isEmpty())
            text = FormatAmount(value);
    };
    orFormatted(d.PeakUsageText, d.PeakUsage);
    orFormatted(d.PeakAllowanceText, d.PeakAllowance);
    orFormatted(d.OffPeakUsageText, d.OffPeakUsage);
    orFormatted(d.OffPeakAllowanceText, d.OffPeakAllowance);
    TGaugeData defaults;
    SetDefaultGaugeTexts(defaults);
    // The pairs hold pointers into d and defaults, so the assignment below changes d itself
    // although the loop variables are copies.
    for (auto [text, fallback] : {std::pair{&d.UsedTitle, &defaults.UsedTitle},
                                  {&d.PeakTitle, &defaults.PeakTitle},
                                  {&d.OffPeakTitle, &defaults.OffPeakTitle},
                                  {&d.AllowanceFormat, &defaults.AllowanceFormat},
                                  {&d.UnderBudgetText, &defaults.UnderBudgetText},
                                  {&d.OnBudgetText, &defaults.OnBudgetText},
                                  {&d.OverBudgetText, &defaults.OverBudgetText}}) {
        if (text->isEmpty())
            *text = *fallback;
    }
    const TGaugePalette& palette = d.Palette;

    QPainter p(&bitmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(bitmap.rect(), Rgb(palette.Background));

    const double inset = std::lround(15 * s);
    const QRectF frame(inset, inset, bitmap.width() - 2 * inset, bitmap.height() - 2 * inset);
    // A 22nd of the frame's height, kept between 11 * s and 18 * s. At 460 by 280 and scale 1 the
    // frame is 250 high, which gives 11 pixels. The space is reserved even without a caption, so
    // setting one does not resize the rings.
    const int caption = int(std::lround(std::max(11 * s, std::min(frame.height() / 22, 18 * s))));
    const double reserve = caption + std::lround(8 * s);
    const double ringBottom = frame.bottom() - reserve;

    // A text here takes the place of the allowance line, empties the progress arc and suppresses
    // the badge. The state is still computed but has nothing left to colour.
    const bool noQuota = !d.NoQuotaText.isEmpty();
    auto badgeText = [&d, noQuota](TBudgetState state) {
        if (noQuota)
            return QString();
        return state == bsOverBudget ? d.OverBudgetText : state == bsOnBudget ? d.OnBudgetText : d.UnderBudgetText;
    };
    int rings = 0;
    auto ring = [&](const QRectF& rect, const QString& title, const QString& usedText, quint64 used,
                    quint64 allowance, const QString& allowanceText) {
        const TBudgetState state = GetBudgetState(used, allowance, d.TimeFraction);
        DrawRing(p, palette, rect, s, d.TimeFraction, title, usedText,
                 noQuota ? d.NoQuotaText : FillFormat(d.AllowanceFormat, allowanceText),
                 noQuota ? 0.0 : GetUsageFraction(used, allowance), state, badgeText(state),
                 TTextLog{painted, rings++});
    };
    if (d.Mode == gmSeparate) {
        // Rounded down to a whole pixel; with an odd width the right half gets the extra one.
        const double mid = frame.left() + std::floor(frame.width() / 2);
        ring(QRectF(QPointF(frame.left(), frame.top()), QPointF(mid, ringBottom)), d.PeakTitle, d.PeakUsageText,
             d.PeakUsage, d.PeakAllowance, d.PeakAllowanceText);
        ring(QRectF(QPointF(mid, frame.top()), QPointF(frame.right(), ringBottom)), d.OffPeakTitle,
             d.OffPeakUsageText, d.OffPeakUsage, d.OffPeakAllowance, d.OffPeakAllowanceText);
    } else {
        // With a single ring the peak fields carry the amounts shown, and the off-peak ones are
        // not drawn.
        ring(QRectF(QPointF(frame.left(), frame.top()), QPointF(frame.right(), ringBottom)), d.UsedTitle,
             d.PeakUsageText, d.PeakUsage, d.PeakAllowance, d.PeakAllowanceText);
    }

    if (!d.PeriodCaption.isEmpty()) {
        int height = caption;
        QFont font = GaugeFont(palette, height, false);
        int width = QFontMetrics(font).horizontalAdvance(d.PeriodCaption);
        const double f = frame.width();
        // In a picture narrower than its two insets f is negative, and the height is then not
        // scaled by it.
        if (width > f && f > 0) {
            // Shrinks to fit, but stays readable.
            height = std::max(int(std::lround(9 * s)), int(std::lround(caption * f / width)));
            font = GaugeFont(palette, height, false);
            width = QFontMetrics(font).horizontalAdvance(d.PeriodCaption);
        }
        // Centred with the width measured after any shrinking. A caption still too wide at the
        // smallest size gets a negative offset and runs over both sides equally.
        TextAt(p, font, int(frame.left()) + (int(f) - width) / 2, int(frame.bottom()) - height, Rgb(palette.SubText),
               d.PeriodCaption, TTextLog{painted, -1}, TGaugeTextKind::Caption);
    }

    // Painted last, so it covers whatever reaches the picture's edge. clNone stands for no border.
    if (palette.Border != clNone) {
        const double w = std::max(1.0, double(std::lround(s)));
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setBrush(Qt::NoBrush);
        p.setPen(Qt::NoPen);
        const QColor border = Rgb(palette.Border);
        const int iw = int(w);
        const int W = bitmap.width();
        const int H = bitmap.height();
        // The outline lies inside the picture, iw pixels wide on every side.
        p.fillRect(QRect(0, 0, W, iw), border);
        p.fillRect(QRect(0, H - iw, W, iw), border);
        p.fillRect(QRect(0, 0, iw, H), border);
        p.fillRect(QRect(W - iw, 0, iw, H), border);
    }
}

// Renders into an image of the widget's size in device pixels and copies it over the widget. At a
// ratio of 1.5 a width of 460 becomes 690 pixels, which drawImage maps back onto the 460 logical
// ones.
void TQuotaGauge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    double s = devicePixelRatioF();
    if (!(s > 0))
        s = 1;
    const QSize pixels(int(std::lround(width() * s)), int(std::lround(height() * s)));
    if (pixels.width() < 1 || pixels.height() < 1)
        return;
    // Drawn at device resolution, so the picture is sharp on high-density screens.
    Guard(lcGui, "painting the quota gauge", [&] {
        QImage bitmap(pixels, QImage::Format_ARGB32_Premultiplied);
        bitmap.fill(palette().color(QPalette::Window));
        // m_painted is refilled on each paint, and its positions are in the image's device pixels,
        // not in the widget's logical ones.
        Render(bitmap, m_data, s, &m_painted);
        p.drawImage(rect(), bitmap);
    });
}

}  // namespace quellix
