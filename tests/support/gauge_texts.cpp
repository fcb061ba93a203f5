// The quota gauge's texts against the strings expected (see gauge_texts.h): the
// expected string is written anew in the font and colour the gauge reports, at the
// place it reports, and the two pictures' ink is compared pixel by pixel.
#include "support/gauge_texts.h"

#include "support/text_visible.h"
#include "support/window_check.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace quellix::test {

namespace {

// Pixels at least half the way from background to ink count as ink; a colour that
// hardly differs from the background has none.
constexpr double kLeastInkDistance = 40;

class TInk {
public:
    TInk(const QColor& ink, const QColor& background)
        : m_background(background), m_dr(ink.red() - background.red()), m_dg(ink.green() - background.green()),
          m_db(ink.blue() - background.blue()), m_length2(m_dr * m_dr + m_dg * m_dg + m_db * m_db)
    {
    }
    bool Visible() const { return m_length2 >= kLeastInkDistance * kLeastInkDistance; }
    bool At(const QImage& image, int x, int y) const
    {
        if (!Visible())
            return false;
        const QColor c = image.pixelColor(x, y);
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
        return (er * er + eg * eg + eb * eb) / m_length2 <= 0.3 * 0.3;
    }

private:
    const QColor m_background;
    const double m_dr, m_dg, m_db, m_length2;
};

}  // namespace

bool TTextComparison::Same() const
{
    return ExpectedInk >= std::max(3, Glyphs) && Differing <= std::max(2, ExpectedInk / 20);
}

TTextComparison CompareText(const QImage& image, const TGaugeText& painted, const QString& expected, QPoint offset)
{
    TTextComparison result;
    result.Glyphs = GlyphCount(expected);
    const QFontMetrics metrics(painted.Font);
    const QPoint origin = painted.Origin + offset;
    // Where either the painted text or the expected one can have ink: their line
    // boxes and the expected glyphs' own bounds.
    const QRect expectedBox(origin.x(), origin.y() - metrics.ascent(), metrics.horizontalAdvance(expected),
                            metrics.height());
    const QRect area =
        (painted.Rect.translated(offset) | expectedBox | metrics.boundingRect(expected).translated(origin))
            .intersected(image.rect());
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
        p.drawText(origin - area.topLeft(), expected);
    }
    const TInk ink(painted.Color, background);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            const bool want = ink.At(written, x, y);
            const bool have = ink.At(image, area.left() + x, area.top() + y);
            result.ExpectedInk += want;
            result.Differing += want != have;
        }
    return result;
}

QStringList ExpectedGaugeTexts(const TGaugeData& d)
{
    const auto amount = [](const QString& text, quint64 value) { return text.isEmpty() ? FormatAmount(value) : text; };
    const bool noQuota = !d.NoQuotaText.isEmpty();
    QStringList texts;
    const auto ring = [&](const QString& title, const QString& usedText, quint64 used, const QString& allowanceText,
                          quint64 allowance) {
        texts << amount(usedText, used);
        texts << (noQuota ? d.NoQuotaText : QString(d.AllowanceFormat).replace(QStringLiteral("%s"),
                                                                               amount(allowanceText, allowance)));
        texts << title;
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

}  // namespace quellix::test
