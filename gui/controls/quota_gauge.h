// The quota as one or two anti-aliased ring gauges: each ring fills clockwise from
// the top with the used share, a radial marker shows how much of the quota period has
// passed, the used amount and the allowance stand inside the ring, a title and a
// budget badge (under, on or over the period's pace) below it, a period caption along
// the bottom. Render draws any TGaugeData into an image; the control TQuotaGauge holds
// one and paints it. Neither reads the quota or the database: the caller fills the data.
#pragma once

#include "core/colors.h"
#include "smarttree/drawn_text.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <cstdint>

namespace quellix {

enum TGaugeMode : uint8_t { gmCombined = 0, gmSeparate = 1 };
enum TBudgetState : uint8_t { bsUnderBudget = 0, bsOnBudget = 1, bsOverBudget = 2 };

struct TGaugePalette {
    TColor Background = 0;
    TColor Border = clNone;  // clNone: no outline
    TColor Text = 0;         // the used amount and the time marker
    TColor SubText = 0;      // allowance, ring title, period caption
    TColor Track = 0;        // the unfilled ring
    TColor UnderColor = 0;
    TColor OnColor = 0;
    TColor OverColor = 0;
    int BadgeAlpha = 0;      // 0..255, the badge fill's opacity
    QString FontName;        // empty: the painter's default font
};

struct TGaugeData {
    TGaugeMode Mode = gmCombined;
    // Byte counts. In gmCombined the peak pair is the whole quota and the off-peak
    // pair is not drawn.
    quint64 PeakUsage = 0;
    quint64 PeakAllowance = 0;
    quint64 OffPeakUsage = 0;
    quint64 OffPeakAllowance = 0;
    double TimeFraction = 0;  // elapsed part of the quota period, 0..1
    QString UsedTitle;
    QString PeakTitle;
    QString OffPeakTitle;
    // Empty amount texts are made from their numbers by FormatAmount when rendering.
    QString PeakUsageText;
    QString PeakAllowanceText;
    QString OffPeakUsageText;
    QString OffPeakAllowanceText;
    QString AllowanceFormat;  // one "%s" for the allowance line
    QString UnderBudgetText;
    QString OnBudgetText;
    QString OverBudgetText;
    QString PeriodCaption;    // empty: no caption
    // Set when no allowance is set at all: it takes the place of the allowance line
    // and no budget badge is drawn (there is no budget to be under or over).
    QString NoQuotaText;
    TGaugePalette Palette;
};

// One text as the gauge painted it, in the picture's device pixels, and what it is.
enum class TGaugeTextKind : uint8_t { UsedAmount, Allowance, Title, Badge, Caption };
struct TGaugeText : TDrawnText {
    TGaugeTextKind Kind = TGaugeTextKind::UsedAmount;
    int Ring = 0;  // 0 the peak (or only) ring, 1 the off-peak ring; -1 for the caption
};
using TGaugeTexts = QList<TGaugeText>;

// How wide a text inside a ring of that radius and thickness may be.
double GaugeInnerTextWidth(double radius, double thickness);
// The gauge font at pixelHeight, made smaller (to 9 pixels times s at least) until
// text fits in width.
QFont GaugeFittedFont(const TGaugePalette& palette, int pixelHeight, bool bold, const QString& text, double width,
                      double s);

void LightGaugePalette(TGaugePalette& palette);
void DarkGaugePalette(TGaugePalette& palette);
// The allowance line's format from a translation of "%s of %s": what follows its
// first "%s", leading blanks removed ("of %s" in English); "of %s" when the
// translation holds no "%s".
QString AllowanceFormatFrom(const QString& translation);
// The titles "Used", "Peak Usage", "Off-Peak Usage", the allowance format and the
// three badge texts, translated.
void SetDefaultGaugeTexts(TGaugeData& data);
// Every number 0, gmCombined, the light palette, the default texts, no amount texts
// and no period caption.
TGaugeData DefaultGaugeData();

// Pace of use against the elapsed part of the period: below 0.85 under, above 1.05
// over, on budget between (both ends included); a zero allowance is under budget and
// an elapsed part of 0.001 or less on budget.
TBudgetState GetBudgetState(quint64 used, quint64 allowance, double timeFraction);
// In powers of 1024 with the user's decimal separator: "1023 B", "1 KB", "1.0 MB",
// "1.0 GB", "1.00 TB".
QString FormatAmount(quint64 value);
// used / allowance (may exceed 1); 0 for a zero allowance.
double GetUsageFraction(quint64 used, quint64 allowance);

// The ring of one gauge in a rectangle, in device pixels.
struct TGaugeRing {
    double Radius = 0;
    double Thickness = 0;
    double CenterX = 0;
    double CenterY = 0;
};
TGaugeRing GaugeRingGeometry(const QRectF& rect, double scale);
// Radians of the progress arc, clockwise from the top: 2 pi of the share held at 1;
// 0 (no arc) for a share of 0.001 or less.
double GaugeProgressSweep(double fraction);
// Angle of the time marker in screen radians (0 pointing right, growing clockwise):
// the top for 0 and 1.
double GaugeMarkerAngle(double timeFraction);
TColor GaugeStateColor(const TGaugePalette& palette, TBudgetState state);

class TQuotaGauge : public QWidget {
    Q_OBJECT
public:
    explicit TQuotaGauge(QWidget* parent = nullptr);

    const TGaugeData& Data() const { return m_data; }
    TGaugeMode Mode() const { return m_data.Mode; }
    void SetMode(TGaugeMode value);
    // Each amount setter also clears its text, so the next paint formats the number.
    void SetPeakUsage(qint64 value);
    void SetPeakAllowance(qint64 value);
    void SetOffPeakUsage(qint64 value);
    void SetOffPeakAllowance(qint64 value);
    double TimeFraction() const { return m_data.TimeFraction; }
    // Held to 0..1.
    void SetTimeFraction(double value);
    void SetPeriodCaption(const QString& value);

    // Draws data over the whole image; scale is device pixels per logical pixel and
    // multiplies every fixed size. painted, when given, receives every text drawn,
    // in the order drawn: per ring the used amount, the allowance line, the title and
    // the badge, then the caption.
    static void Render(QImage& bitmap, const TGaugeData& data, double scale, TGaugeTexts* painted = nullptr);

    // --- The tests' view: what the program itself never calls ---
    // The texts of the last paint, in its picture's device pixels.
    const TGaugeTexts& PaintedTexts() const { return m_painted; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void SetAmount(quint64& amount, QString& text, qint64 value);

    TGaugeData m_data;
    TGaugeTexts m_painted;
};

}  // namespace quellix
