// Where the quota gauge writes its texts (see gauge_texts.h). The frame, the ring
// rectangles and the rows below a ring follow the gauge's layout; the bands inside a
// ring are parts of its inside that the texts fill and nothing else reaches.
#include "support/gauge_texts.h"

#include "gui/controls/qt_colors.h"

#include <QFontMetrics>
#include <QRectF>
#include <algorithm>
#include <cmath>

namespace quellix::test {

namespace {

QRect Box(double left, double top, double right, double bottom)
{
    return QRect(QPoint(int(std::ceil(left)), int(std::ceil(top))), QPoint(int(std::floor(right)), int(std::floor(bottom))));
}

struct TRingTexts {
    QString Prefix, Title, Used, AllowanceLine;
    quint64 UsedBytes = 0, Allowance = 0;
};

void RingTexts(const TGaugeData& d, const QRectF& rect, double s, const TRingTexts& ring, QPoint offset,
               QList<TPaintedText>& texts)
{
    const TGaugePalette& p = d.Palette;
    const TGaugeRing g = GaugeRingGeometry(rect, s);
    const double r = g.Radius, t = g.Thickness, cx = g.CenterX + offset.x(), cy = g.CenterY + offset.y();
    const auto add = [&](const QString& what, const QRect& area, TColor ink, const QString& text) {
        texts << TPaintedText{ring.Prefix + what + QStringLiteral(" \"") + text + QLatin1Char('"'), area,
                              ToQColor(ink), GlyphCount(text)};
    };
    // The time marker reaches 0.7 thickness to either side of the ring's centre line,
    // its round end half its width further: inside the ring the bands stay within
    // 0.8 radius of the centre, below it they start under the marker's end.
    add(QStringLiteral("used amount"), Box(cx - 0.7 * r, cy - 0.45 * r, cx + 0.7 * r, cy + 0.1 * r), p.Text, ring.Used);
    add(QStringLiteral("allowance"), Box(cx - 0.6 * r, cy + 0.12 * r, cx + 0.6 * r, cy + 0.5 * r), p.SubText,
        ring.AllowanceLine);
    const double markerEnd = cy + r + 0.7 * t + std::max(2.5 * s, 0.045 * r) / 2 + 2;
    const double titleHeight = std::lround(std::max(11 * s, 0.12 * r));
    const double titleTop = cy + std::lround(r + 14 * s);
    const double badgeTop = titleTop + std::lround(16 * s + titleHeight);
    add(QStringLiteral("title"), Box(cx - r, std::max(markerEnd, titleTop), cx + r, badgeTop - 1), p.SubText,
        ring.Title);
    if (!d.NoQuotaText.isEmpty())
        return;
    const TBudgetState state = GetBudgetState(ring.UsedBytes, ring.Allowance, d.TimeFraction);
    const QString badge = state == bsOverBudget ? d.OverBudgetText
                          : state == bsOnBudget ? d.OnBudgetText
                                                : d.UnderBudgetText;
    const int badgeHeight = QFontMetrics(GaugeFittedFont(p, int(std::lround(std::max(10 * s, 0.085 * r))), true,
                                                         badge, 1e9, s))
                                .height();
    add(QStringLiteral("badge"), Box(cx - r, badgeTop + 3 * s, cx + r, badgeTop + 5 * s + badgeHeight),
        GaugeStateColor(p, state), badge);
}

}  // namespace

QList<TPaintedText> GaugeTexts(const TGaugeData& data, QSize pixels, double s, QPoint offset)
{
    // The titles, badge texts and allowance format as the data holds them (all set
    // by DefaultGaugeData, which the window's data starts from too).
    const TGaugeData& d = data;
    const auto amount = [](const QString& text, quint64 value) { return text.isEmpty() ? FormatAmount(value) : text; };
    const auto allowanceLine = [&](const QString& text, quint64 value) {
        return d.NoQuotaText.isEmpty() ? QString(d.AllowanceFormat).replace(QStringLiteral("%s"), amount(text, value))
                                       : d.NoQuotaText;
    };

    QList<TPaintedText> texts;
    const double inset = std::lround(15 * s);
    const QRectF frame(inset, inset, pixels.width() - 2 * inset, pixels.height() - 2 * inset);
    const int caption = int(std::lround(std::max(11 * s, std::min(frame.height() / 22, 18 * s))));
    const double ringBottom = frame.bottom() - caption - std::lround(8 * s);
    const TRingTexts peak{d.Mode == gmSeparate ? QStringLiteral("peak ") : QString(),
                          d.Mode == gmSeparate ? d.PeakTitle : d.UsedTitle,
                          amount(d.PeakUsageText, d.PeakUsage),
                          allowanceLine(d.PeakAllowanceText, d.PeakAllowance),
                          d.PeakUsage,
                          d.PeakAllowance};
    if (d.Mode == gmSeparate) {
        const double mid = frame.left() + std::floor(frame.width() / 2);
        RingTexts(d, QRectF(QPointF(frame.left(), frame.top()), QPointF(mid, ringBottom)), s, peak, offset, texts);
        const TRingTexts offPeak{QStringLiteral("off-peak "), d.OffPeakTitle,
                                 amount(d.OffPeakUsageText, d.OffPeakUsage),
                                 allowanceLine(d.OffPeakAllowanceText, d.OffPeakAllowance), d.OffPeakUsage,
                                 d.OffPeakAllowance};
        RingTexts(d, QRectF(QPointF(mid, frame.top()), QPointF(frame.right(), ringBottom)), s, offPeak, offset, texts);
    } else {
        RingTexts(d, QRectF(QPointF(frame.left(), frame.top()), QPointF(frame.right(), ringBottom)), s, peak, offset,
                  texts);
    }
    if (!d.PeriodCaption.isEmpty())
        texts << TPaintedText{QStringLiteral("caption \"") + d.PeriodCaption + QLatin1Char('"'),
                              Box(frame.left() + offset.x(), frame.bottom() - caption - 1 + offset.y(),
                                  frame.right() + offset.x(), frame.bottom() + caption / 2.0 + offset.y()),
                              ToQColor(d.Palette.SubText), GlyphCount(d.PeriodCaption)};
    return texts;
}

}  // namespace quellix::test
