// The live rate graph; see histogram.h. Everything is drawn in device pixels into
// two reused images (the plot and the legend strip) and copied to the control, so
// every fixed size (paddings, line widths) is taken times the canvas scale.
#include "gui/controls/histogram.h"

#include "core/chart_axis.h"
#include "core/display_services.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/rounding.h"
#include "general/str_format.h"
#include "gui/controls/qt_colors.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quellix {

namespace {

constexpr int kLast = TRateHistory::kSize - 1;  // the oldest index

// A double as an unsigned 64-bit value, saturating instead of overflowing.
uint64_t ToUInt64(double v)
{
    // Written as a negation so that NaN gives 0 as well.
    if (!(v > 0))
        return 0;
    // As a double this literal is 2^64, so every value that passes the test fits the cast below,
    // which would be undefined for larger ones.
    if (v >= 18446744073709551615.0)
        return std::numeric_limits<uint64_t>::max();
    return uint64_t(v);
}

uint64_t MeanOf(const TRateHistory& h, int first, int last)
{
    // 128 bits hold the sum of a whole history of 64-bit rates. The division truncates, and first
    // must not exceed last, with both inside the history.
    unsigned __int128 sum = 0;
    for (int i = first; i <= last; ++i)
        sum += h.Values[i];
    return uint64_t(sum / unsigned(last - first + 1));
}

// The largest value over first .. last, each smoothed over n + 1 samples when asked;
// windows running past the oldest sample are skipped.
uint64_t LargestOf(const TRateHistory& h, int first, int last, bool smooth, int n)
{
    uint64_t result = 0;
    if (!smooth) {
        for (int i = first; i <= last; ++i)
            result = std::max(result, h.Values[i]);
        return result;
    }
    // Keeps each window i .. i + n inside the array. A span of kSize makes last negative, and the
    // result is then 0.
    last = std::min(last, kLast - n);
    if (first > last)
        return 0;
    unsigned __int128 sum = 0;
    for (int i = first; i <= first + n; ++i)
        sum += h.Values[i];
    // The sum slides along instead of being rebuilt. For values 4, 8, 6, 2 and n = 1 the means are
    // 6, 7 and 4, so the result is 7. The loop must leave before the update at the last window,
    // which would read past the oldest sample.
    for (int i = first;; ++i) {
        result = std::max(result, uint64_t(sum / unsigned(n + 1)));
        if (i == last)
            break;
        sum -= h.Values[i];
        sum += h.Values[i + n + 1];
    }
    return result;
}

uint64_t SaturatingMul(uint64_t a, uint64_t b)
{
    // The product is formed in 128 bits and capped, so a huge scale stays at the maximum instead
    // of wrapping to a small number.
    const unsigned __int128 p = (unsigned __int128)a * b;
    return p > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : uint64_t(p);
}

// The line kinds that may show the past. For the others StepBack and StepForward do nothing and
// ApplyGraphSettings returns the offset to 0.
bool Scrolls(int lineType)
{
    return lineType == ltHistogram || lineType == ltPolyline || lineType == ltColumns;
}

int ColumnGroup(uint32_t meanSamples)
{
    // At least 2, because DrawBars leaves the first index of every group blank and a group of 1
    // would draw nothing. The upper limit keeps the conversion to int within range.
    return int(std::clamp<uint32_t>(meanSamples, 2, TRateHistory::kSize + 1));
}

// Lays a colour (with its alpha) over a rectangle of a premultiplied image. Lines
// are drawn this way rather than through a painter, whose span filler hands every tall
// rectangle to a thread pool: for one-pixel lines the hand-over costs far more than
// the pixels.
void FillBlended(QImage& image, const QRect& rect, const QColor& color)
{
    const QRect r = rect & image.rect();
    if (r.isEmpty() || color.alpha() == 0)
        return;
    // With the source premultiplied, each channel is the source plus the destination times (255 -
    // alpha) / 255, rounded. White at alpha 55 over a channel of 200 gives 55 + 157 = 212. The
    // image must hold 32-bit premultiplied pixels.
    const QRgb src = qPremultiply(color.rgba());
    const uint inverse = 255 - qAlpha(src);
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = r.top(); y <= r.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb d = line[x];
            auto mix = [&](uint s, uint dv) { return s + (dv * inverse + 127) / 255; };
            line[x] = inverse == 0 ? src
                                   : qRgba(int(mix(qRed(src), qRed(d))), int(mix(qGreen(src), qGreen(d))),
                                           int(mix(qBlue(src), qBlue(d))), int(mix(qAlpha(src), qAlpha(d))));
        }
    }
}

void ScaleHistory(TRateHistory& h, bool up)
{
    // Only the filled part is converted, and the clamp keeps a Count outside the array from being
    // followed. Three bits of shift are the factor 8 between bytes and bits.
    const int n = std::clamp(h.Count, 0, TRateHistory::kSize);
    for (int i = 0; i < n; ++i)
        h.Values[i] = up ? h.Values[i] << 3 : h.Values[i] >> 3;
}

}  // namespace

// --- the arithmetic ----------------------------------------------------------

int HistogramSampleWidth(int graphLineStep, double scale, int dpi, int lineType)
{
    // Width 0 marks the kind without a plot; VisibleSamples then returns 0, and HistogramScaleMax
    // takes that as the whole history.
    if (lineType == ltNumeric)
        return 0;
    // Any width beyond this leaves a single sample on the widest screen.
    constexpr double kWidest = 1 << 16;
    double w = std::clamp(RoundEven(double(graphLineStep) * scale), 0.0, kWidest);
    w = std::clamp(RoundEven(w * double(dpi > 0 ? dpi : 96) / 96.0), 0.0, kWidest);
    // Rounded down to an even width, so w / 2 splits a sample evenly around its x. A step of 5 at
    // scale 1 and 96 dpi becomes 4; a step of 1 becomes 0 and is raised to the minimum of 1, or 2
    // for the line kinds.
    const int even = int(w) & ~1;
    const bool line = lineType == ltPolyline || lineType == ltArea || lineType == ltMirrored;
    return std::max(even, line ? 2 : 1);
}

// Returns how many older samples join the one being smoothed, so a window holds one more than
// this. A mean of 10 samples gives 9, and anything below 3 gives 1, a window of two.
int HistogramSmoothSpan(uint32_t meanSamples)
{
    // Spans from the history's length on all mean "no smoothing possible".
    return meanSamples >= 3 ? int(std::min<uint32_t>(meanSamples - 1, TRateHistory::kSize)) : 1;
}

// The value drawn for one history index, 0 being the newest. Columns average a fixed group,
// smoothing averages the sample with its older neighbours, and everything else is the raw sample.
// HistogramSampleValues must give the same results for a run of indices.
uint64_t HistogramSampleValue(const TRateHistory& history, int index, int lineType, bool smooth,
                              uint32_t meanSamples)
{
    if (index < 0 || index > kLast)
        return 0;
    if (lineType == ltColumns) {
        // With a group of 5 and 12 pushes, indices 0 to 4 take the mean from index 2 on. One push
        // later the same samples sit one place further and the start is 3, so the column keeps its
        // height.
        const int group = ColumnGroup(meanSamples);
        // Tied to the push counter, a column covers the same seconds while the history shifts.
        const int64_t start = int64_t(index / group) * group + history.Pushes % uint32_t(group);
        // The push phase can move the start of the oldest group past the end of the history.
        if (start > kLast)
            return 0;
        unsigned __int128 sum = 0;
        for (int64_t i = start; i < start + group && i <= kLast; ++i)
            sum += history.Values[i];
        return uint64_t(sum / unsigned(group));
    }
    if (smooth) {
        // The oldest n samples have no full window and fall through to the raw value.
        const int n = HistogramSmoothSpan(meanSamples);
        if (index + n <= kLast)
            return MeanOf(history, index, index + n);
    }
    return history.Values[index];
}

// Fills out with what HistogramSampleValue returns for count indices from from on, but carries
// sums along, so the cost does not grow with the smoothing span. The caller provides room for
// count values; indices outside the history give 0.
void HistogramSampleValues(const TRateHistory& history, int from, int count, int lineType, bool smooth,
                           uint32_t meanSamples, uint64_t* out)
{
    if (lineType == ltColumns) {
        // One sum per group of indices that share a start.
        int64_t lastStart = -1;
        uint64_t lastValue = 0;
        const int group = ColumnGroup(meanSamples);
        for (int k = 0; k < count; ++k) {
            const int i = from + k;
            // Neighbouring indices of a group share this start, so the mean is computed once per
            // column. The -2 for negative indices keeps them apart from the initial -1.
            const int64_t start = i >= 0 ? int64_t(i / group) * group : -2;
            if (i < 0 || i > kLast) {
                out[k] = 0;
            } else if (start == lastStart) {
                out[k] = lastValue;
            } else {
                lastStart = start;
                lastValue = out[k] = HistogramSampleValue(history, i, lineType, smooth, meanSamples);
            }
        }
        return;
    }
    const int n = HistogramSmoothSpan(meanSamples);
    unsigned __int128 sum = 0;
    bool started = false;
    for (int k = 0; k < count; ++k) {
        const int i = from + k;
        if (i < 0 || i > kLast) {
            out[k] = 0;
        } else if (!smooth || i + n > kLast) {
            out[k] = history.Values[i];
        } else {
            // The indices that reach this branch form one unbroken run, so after the first full
            // sum the window moves by exactly one sample each time: the newest leaves and the next
            // older one enters.
            if (!started) {
                for (int j = i; j <= i + n; ++j)
                    sum += history.Values[j];
                started = true;
            } else {
                sum -= history.Values[i - 1];
                sum += history.Values[i + n];
            }
            out[k] = uint64_t(sum / unsigned(n + 1));
        }
    }
}

uint64_t HistogramCurrent(const TRateHistory& history, bool smooth, uint32_t meanSamples)
{
    if (!smooth)
        return history.Values[0];
    const int n = HistogramSmoothSpan(meanSamples);
    // A span as long as the history would read past its end, so the newest raw sample stands in.
    if (n >= TRateHistory::kSize)
        return history.Values[0];
    return MeanOf(history, 0, n);
}

// The raw rate at the top of the scale, before it is fitted to round labels. Both directions share
// it, so their bars can be compared. A fixed maximum wins over everything else, including the
// minimum of the fixed units.
uint64_t HistogramScaleMax(const TRateHistory& received, const TRateHistory& sent, int offset,
                           int visibleSamples, bool smooth, uint32_t meanSamples, uint64_t fixedMax,
                           int displayFormat, uint64_t base)
{
    // A fixed maximum needs no scan of the visible samples.
    if (fixedMax != 0)
        return fixedMax;
    uint64_t result = 0;
    int first = std::max(offset, 0);
    // Added in 64 bits so that a large offset cannot overflow. The range includes last, and an
    // offset beyond the history leaves it empty with a result of 0.
    int last = int(std::min<int64_t>(int64_t(first) + visibleSamples, kLast));
    if (visibleSamples < 1) {
        // No sample width (the Numeric kind): the whole history.
        first = 0;
        last = kLast;
    }
    if (first <= last) {
        const int n = HistogramSmoothSpan(meanSamples);
        result = std::max(LargestOf(received, first, last, smooth, n), LargestOf(sent, first, last, smooth, n));
    }
    // A fixed unit shows at least one whole unit: with base 1024 and format 2 the scale never ends
    // below 1048576.
    switch (displayFormat) {
    case 1: return std::max(result, base);
    case 2: return std::max(result, SaturatingMul(base, base));
    case 3: return std::max(result, SaturatingMul(SaturatingMul(base, base), base));
    default: return result;
    }
}

namespace {

// 1024^k / 1000^k for a fixed unit of base 1024, k from the display format; 0 otherwise.
double FixedUnitRatio(uint64_t base, int displayFormat)
{
    if (base != 1024 || displayFormat < 1 || displayFormat > 3)
        return 0;
    // 1024 / 1000 to the power k, so format 2 gives 1.048576.
    return std::pow(1.024, displayFormat);
}

// Below 1000 the decimal-equivalent form leaves a value as it is, but rates under a KB
// are written as fractions of a KB: there the scale is linear in KB, as it is above.
bool BelowOneKB(uint64_t value, uint64_t base, int displayFormat)
{
    return base == 1024 && displayFormat == 0 && value < 1000;
}

}  // namespace

// Turns a stored rate into the number the axis is divided by, so that round steps on the axis are
// round in the displayed unit. With base 1024, 512 becomes 500 in format 0, and 2048 becomes 2000
// in format 1. Samples and the scale maximum must both go through here to share one axis.
uint64_t HistogramToScale(uint64_t value, uint64_t base, int displayFormat)
{
    const double ratio = BelowOneKB(value, base, displayFormat) ? 1.024 : FixedUnitRatio(base, displayFormat);
    return ratio == 0 ? BaseToDecimal(value, base) : ToUInt64(RoundEven(double(value) / ratio));
}

// The way back for the labels: an axis value of 500 with base 1024 and format 0 gives 512 again.
// Both directions round, so a round trip can differ slightly from the original value.
uint64_t HistogramFromScale(uint64_t scaleValue, uint64_t base, int displayFormat)
{
    const double ratio
        = BelowOneKB(scaleValue, base, displayFormat) ? 1.024 : FixedUnitRatio(base, displayFormat);
    return ratio == 0 ? DecimalToBase(scaleValue, base) : ToUInt64(RoundEven(double(scaleValue) * ratio));
}

// Works in two passes, because a label's decimals depend on its neighbours: the first finds what
// each value needs and the highest need per unit, the second formats all of them.
QStringList HistogramScaleTexts(const std::vector<uint64_t>& values, int displayUnit)
{
    const bool bits = displayUnit == 1;
    // The decimals each label's own number needs to be written exactly (a thousandth
    // of a unit at most; the binary conversions leave a few millionths), or the
    // formatter's own when it writes more (one below 10), and then the most any label
    // of the same unit needs: one unit's labels share their decimals ("12.0 / 10.0 /
    // 8.0", never "12 / 10 / 8.0").
    constexpr int kMostDecimals = 3;
    std::vector<int> needed(values.size(), 0);
    // Keyed by the divisor, so labels written in the same unit meet in one entry while a KB label
    // does not force its decimals on an MB one.
    QHash<double, int> perUnit;
    for (size_t i = 0; i < values.size(); ++i) {
        const double divisor = Formatter().RateDivisor(values[i], bits);
        if (divisor <= 0)
            continue;
        // For 2.5 the loop rejects 0 decimals, being half a digit off, and accepts 1, where 25 is
        // whole. For 0.004 it rejects 0, 1 and 2, which would all read as 0, and ends at 3.
        const double x = double(values[i]) / divisor;
        int d = 0;
        // Written with d decimals it must not read as 0, nor stray from its value by
        // more than a fiftieth of the last digit.
        for (double scaled = x; d < kMostDecimals; ++d, scaled *= 10)
            if (std::round(scaled) != 0 && std::fabs(scaled - std::round(scaled)) <= 0.02)
                break;
        d = std::max(d, Formatter().RateDecimals(values[i], bits));
        needed[i] = d;
        perUnit[divisor] = std::max(perUnit.value(divisor, 0), d);
    }
    QStringList texts;
    texts.reserve(qsizetype(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        // A value without a usable divisor was never entered in perUnit and falls back to its own
        // count, which is 0.
        const int decimals = perUnit.value(Formatter().RateDivisor(values[i], bits), needed[i]);
        texts.append(bits ? Formatter().FormatBitRate(values[i], decimals)
                          : Formatter().FormatByteRate(values[i], decimals));
    }
    return texts;
}

// Starts from the whole bitmap and takes away, in turn, the label column, the baseline border,
// room for label text and the time row. It then derives the vertical scale from the height that is
// left, so the borders must be settled first. All sizes are device pixels, and decimalMax is a
// value from HistogramToScale.
THistogramLayout HistogramLayout(const THistogramGeometry& g, uint64_t decimalMax)
{
    THistogramLayout l;
    l.Right = g.Width;
    l.Bottom = g.Height;
    if (g.ShowScale) {
        if (HistogramLabelsRight(g.LeftToRight, g.OriginAxis))
            l.Right -= g.LabelWidth;
        else
            l.Left += g.LabelWidth - 1;
    }
    l.Top -= 1;
    if (g.ShowBaseline) {
        l.Left += g.LineWidth;
        l.Top += g.LineWidth;
        l.Right -= g.LineWidth;
        l.Bottom -= g.LineWidth;
    } else {
        l.Left -= 1;
        l.Top -= 1;
    }
    // Labels are centred on their lines, so the topmost one needs half a text height above the
    // plot. The mirrored kind has an outermost label at the bottom too and needs the same there.
    l.Top += g.ShowScale ? g.TextHeight / 2 : 1;
    if (g.ShowScale && g.LineType == ltMirrored)
        l.Bottom -= g.TextHeight / 2;
    l.Bottom -= g.TimeRowHeight;

    uint64_t max = decimalMax;
    const int height = l.Height();
    if (g.LogScale) {
        // Rounded up to whole powers of ten: a maximum of 250000 has a logarithm of about 5.4 and
        // gets 6 decades. A maximum of 0 leaves none, and HistogramHeight then returns 0.
        l.Decades = max > 0 ? int(std::ceil(std::log10(double(max)))) : 0;
        const int spacing = AxisLabelSpacing(g.TextHeight, g.LabelSpacing);
        // Cut to a whole number of label spacings, so the top label line stands exactly for the
        // last decade. A height of 205 with a spacing of 40 uses 200.
        l.UsableHeight = g.ShowScale && spacing > 0 ? spacing * (height / spacing) : height;
    } else {
        if (g.ShowScale) {
            // The plot ends at step times count rather than at the measured maximum, so the
            // highest grid line coincides with the top of the scale.
            CalcAxisStep(max, height, g.TextHeight, l.Step, l.Count, g.LabelSpacing);
            if (l.Step > 0)
                max = SaturatingMul(l.Step, l.Count);
        }
        if (height > 0)
            l.ValuePerPixel = double(max) / double(height);
    }
    return l;
}

// The layout of the upper half, used for both halves: Bottom becomes the centre line, and
// DrawAreaSeries measures up or down from it. With Top 10 and Bottom 210 the centre is 110 and
// each half is 100 high.
THistogramLayout HistogramHalfLayout(const THistogramLayout& whole, const THistogramGeometry& g,
                                     uint64_t decimalMax)
{
    THistogramLayout l = whole;
    const int mid = (whole.Top + whole.Bottom) / 2;
    const int half = (whole.Bottom - whole.Top) / 2;
    l.Bottom = mid;
    // The half takes the step (or decades spacing) that the half's own labels show,
    // so a sample at a labelled value reaches its line.
    if (g.LogScale) {
        const int spacing = AxisLabelSpacing(g.TextHeight, g.LabelSpacing);
        // DrawScale counts its lines per half with the same spacing; a different rounding here
        // would move samples off their labels.
        l.UsableHeight = g.ShowScale && spacing > 0 && half > 0 ? spacing * (half / spacing) : std::max(half, 0);
        return l;
    }
    uint64_t max = decimalMax;
    // The step copied from the whole plot does not apply to half the height and must not survive
    // when the scale is hidden.
    l.Step = l.Count = 0;
    if (g.ShowScale) {
        CalcAxisStep(max, half, g.TextHeight, l.Step, l.Count, g.LabelSpacing);
        if (l.Step > 0)
            max = SaturatingMul(l.Step, l.Count);
    }
    l.ValuePerPixel = half > 0 ? double(max) / double(half) : 0;
    return l;
}

// Pixels above the baseline for a value already passed through HistogramToScale. At 5 units per
// pixel a value of 1000 is 200 high; on a logarithmic scale with 4 decades over 200 pixels a value
// of 100 is 100 high.
int HistogramHeight(uint64_t decimalValue, const THistogramLayout& layout, bool logScale)
{
    if (logScale) {
        if (layout.Decades <= 0)
            return 0;
        // Zero has no logarithm and that of 1 is 0, so 1 gets 0.2 to stay visible; that is still
        // below the 0.301 of the value 2.
        const double x = decimalValue == 0 ? 0.0 : decimalValue == 1 ? 0.2 : std::log10(double(decimalValue));
        return int(RoundEven(layout.UsableHeight * x / layout.Decades));
    }
    const int height = std::max(layout.Height(), 0);
    // A zero scale or an empty plot: clipped like any other sample.
    if (std::fabs(layout.ValuePerPixel) <= 1e-12)
        return int(std::min<uint64_t>(decimalValue, uint64_t(height)));
    const double h = std::trunc(double(decimalValue) / layout.ValuePerPixel);
    // Compared as a double before the cast, so a sample far above a fixed maximum is cut at the
    // plot height instead of overflowing int.
    return h >= height ? height : int(h);
}

// With 130 samples visible two whole minutes come off 3540, so the offset stays within 0 .. 3420.
// The 64-bit argument lets callers add a step before clamping without overflow.
int ClampHistogramOffset(int64_t offset, int visibleSamples)
{
    // Three seconds short of an hour less the visible whole minutes; never below 0,
    // even when the plot shows more than the whole history.
    const int64_t upper = std::max<int64_t>(3540 - 60 * (std::max(visibleSamples, 0) / 60), 0);
    return int(std::clamp<int64_t>(offset, 0, upper));
}

QString HistogramOffsetCaption(int offset)
{
    // Whole days drop out, and a negative offset counts as 0. An offset of 3725 splits into 1
    // hour, 2 minutes and 5 seconds.
    const int rest = std::max(offset, 0) % 86400;
    const int h = rest / 3600;
    const int m = rest % 3600 / 60;
    const int s = rest % 60;
    const QString hText = Lang().Translate(QStringLiteral("h"));
    const QString mText = Lang().Translate(QStringLiteral("min"));
    const QString sText = Lang().Translate(QStringLiteral("s"));
    // Leading units of zero are left out but later ones stay, so exactly one hour still names its
    // 0 minutes and 0 seconds.
    if (h > 0)
        return Format(QStringLiteral("-%d %s %d %s %d %s"), {h, hText, m, mText, s, sText});
    if (m > 0)
        return Format(QStringLiteral("-%d %s %d %s"), {m, mText, s, sText});
    return Format(QStringLiteral("-%d %s"), {s, sText});
}

// The base tells what the histories hold now: 1000 for bits, 1024 for bytes. They are converted
// only when the new unit differs, so repeated calls change nothing, provided the caller keeps the
// returned base for the next call.
uint64_t ConvertHistogramUnit(TRateHistory& received, TRateHistory& sent, uint64_t oldBase, int newDisplayUnit)
{
    const bool bits = newDisplayUnit == 1;
    if (!bits && oldBase == 1000) {
        ScaleHistory(received, false);
        ScaleHistory(sent, false);
    } else if (bits && oldBase == 1024) {
        ScaleHistory(received, true);
        ScaleHistory(sent, true);
    }
    return bits ? 1000 : 1024;
}

int HistogramTimeFontHeight(int fontHeight, int tickSpacing, int textWidth)
{
    if (fontHeight == 0)
        return 0;
    if (textWidth <= 0)
        return fontHeight;
    // The label may take at most 80 percent of the space between two ticks. A 12-pixel font whose
    // text is 40 wide gets 7 for a spacing of 30, and stays at 12 for a spacing of 120.
    const int c = int(RoundEven(fontHeight * (double(tickSpacing) / textWidth) * 0.8));
    // The one nearer to zero: heights may be negative (point sizes).
    return fontHeight < 0 ? std::max(fontHeight, c) : std::min(fontHeight, c);
}

// --- the control -------------------------------------------------------------

THistogram::THistogram(QWidget* parent) : QWidget(parent), m_random(std::random_device{}()) {}

THistogram::~THistogram() = default;

// Copies the settings the drawing needs, then brings the state that depends on them into line:
// font, offset, unit of the stored samples and background picture. The new line type and unit must
// be in place before those steps read them.
void THistogram::ApplyGraphSettings(const TSettings& s)
{
    m_lineType = s.LineType;
    m_leftToRight = s.LeftToRight;
    m_logScale = s.LogScale;
    // Counted in samples and also used as seconds: the tick spacing multiplies it by the sample
    // width, and the tick times step back by it.
    m_tickInterval = s.MinuteTicks ? 60 : 0;
    // 0 stands for a scale that follows the visible samples.
    m_fixedMax = s.FixedScale ? s.GetFixedScaleMax() : 0;
    m_displayUnit = s.DisplayUnit;
    m_displayOrder = s.DisplayOrder;
    m_displayFormat = s.DisplayFormat;
    m_smoothGraph = s.Hidden.SmoothGraph;
    m_meanSamples = s.Hidden.MeanSamples;
    m_originAxis = s.Hidden.OriginAxis;
    m_backColor = ToQColor(s.BackColor);
    m_recvColor = ToQColor(s.RecvColor);
    m_sendColor = ToQColor(s.SendColor);
    m_textColor = ToQColor(s.TextColor);
    m_gradientColor = ToQColor(s.GradientColor);
    m_enableGradient = s.EnableGradient;
    m_enableBackImage = s.EnableBackImage;
    m_backImageFileName = s.BackImageFileName;
    m_graphLineStep = s.GraphLineStep;

    // Each call starts from the application's font, so returning to "default" or to size 0 drops
    // what earlier settings chose.
    QFont f = QApplication::font();
    if (!s.FontName.isEmpty() && s.FontName != QLatin1String("default"))
        f.setFamily(s.FontName);
    if (s.FontSize > 0)
        f.setPointSize(s.FontSize);
    setFont(f);

    // A kind that cannot scroll could never come back from the past.
    if (!Scrolls(m_lineType))
        m_offset = 0;
    // Samples already on screen are converted in place, so switching between bytes and bits keeps
    // the history.
    m_base = ConvertHistogramUnit(m_received, m_sent, m_base, m_displayUnit);
    LoadBackImage();
    Invalidate();
}

void THistogram::LoadBackImage()
{
    m_backImage = QImage();
    // The cached background must go too: its key records only whether a picture is used, not which
    // one, so a changed file would go unnoticed.
    m_background = QImage();
    if (!m_backImageFileName.isEmpty() && QFileInfo::exists(m_backImageFileName)) {
        QImage image(m_backImageFileName);
        if (!image.isNull())
            m_backImage = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        else
            qCWarning(lcGui) << "Cannot read the graph's background picture" << m_backImageFileName;
    }
}

// Takes copies of both histories in bytes and converts the copies when bits are shown, which
// matches the base set by ApplyGraphSettings. A visible graph is rendered right here, and a
// repaint is asked for only when the pixels changed.
void THistogram::SetSamples(const TRateHistory& received, const TRateHistory& sent)
{
    m_received = received;
    m_sent = sent;
    if (m_displayUnit == 1) {
        ScaleHistory(m_received, true);
        ScaleHistory(m_sent, true);
    }
    // An idle network gives the same picture second after second: only a picture
    // that differs from the one on screen is worth a repaint (and its round trips
    // to the display server).
    if (!isVisible() || !OwnPictureCurrent()) {
        // Rendered when painted; the fonts stay as they are.
        m_pictureValid = false;
        update();
        return;
    }
    // The finished picture stays valid, so the paint event that follows only copies it.
    if (RenderOwnPicture())
        update();
}

void THistogram::Clear()
{
    m_received.Clear();
    m_sent.Clear();
    Invalidate();
}

// Moves the view n samples further into the past. The limit depends on how many samples are
// visible, so it is taken anew at each step.
void THistogram::StepBack(int n)
{
    if (!Scrolls(m_lineType))
        return;
    m_offset = ClampHistogramOffset(int64_t(m_offset) + n, VisibleSamples());
    Invalidate();
}

void THistogram::StepForward(int n)
{
    if (!Scrolls(m_lineType))
        return;
    m_offset = ClampHistogramOffset(int64_t(m_offset) - n, VisibleSamples());
    Invalidate();
}

void THistogram::SetZoom(double factor)
{
    // The zoom acts on the text size in SetFonts; the width of a sample does not depend on it.
    m_zoom = factor;
    Invalidate();
}

int THistogram::SampleWidth() const
{
    return HistogramSampleWidth(m_graphLineStep, m_scale, DisplayServices().ScreenDpi(), m_lineType);
}

int THistogram::VisibleSamples() const
{
    const int w = SampleWidth();
    if (w <= 0)
        return 0;
    // Taken from the plot bitmap, so the count is that of the last rendered size. The two extra
    // widths cover the samples at the edges: a bitmap 400 wide with 60 for labels and samples of 2
    // gives 172.
    const int plotWidth = m_plotBitmap.width() - (m_showScale ? m_labelWidth : 0) + 2 * w;
    return std::max(plotWidth / w, 0);
}

uint64_t THistogram::GetScaleMax() const
{
    return HistogramScaleMax(m_received, m_sent, m_offset, m_lineType == ltNumeric ? 0 : VisibleSamples(),
                             m_smoothGraph, m_meanSamples, m_fixedMax, m_displayFormat, m_base);
}

uint64_t THistogram::GetCurrentReceived() const
{
    return HistogramCurrent(m_received, m_smoothGraph, m_meanSamples);
}

uint64_t THistogram::GetCurrentSent() const
{
    return HistogramCurrent(m_sent, m_smoothGraph, m_meanSamples);
}

void THistogram::FillDemoData()
{
    // A quarter of the fixed maximum, so received lies in its top quarter and sent in the second:
    // for 400000 they run from 300000 to 399999 and from 100000 to 199999.
    const uint64_t a = m_fixedMax != 0 ? m_fixedMax / 4 : 100000;
    auto random = [&]() -> uint64_t {
        // A fixed maximum below 4 makes a zero, and a - 1 would then wrap to the largest 64-bit
        // number.
        return a == 0 ? 0 : std::uniform_int_distribution<uint64_t>(0, a - 1)(m_random);
    };
    for (int i = 0; i < TRateHistory::kSize; ++i) {
        m_received.Values[i] = random() + 3 * a;
        m_sent.Values[i] = random() + a;
    }
    m_received.Count = m_sent.Count = TRateHistory::kSize;
    Invalidate();
}

void THistogram::SetTickInterval(int value)
{
    m_tickInterval = value;
    Invalidate();
}

void THistogram::SetGridOpacity(uint8_t value)
{
    m_gridOpacity = value;
    Invalidate();
}

void THistogram::SetShowBaseline(bool value)
{
    m_showBaseline = value;
    Invalidate();
}

void THistogram::SetShowLegend(bool value)
{
    m_showLegend = value;
    Invalidate();
}

void THistogram::SetDrawBackground(bool value)
{
    m_drawBackground = value;
    Invalidate();
}

void THistogram::SetShowScale(bool value)
{
    if (value == m_showScale)
        return;
    m_showScale = value;
    Invalidate();
}

// --- painting ----------------------------------------------------------------

int THistogram::Px(double logical) const
{
    // At least one device pixel, so lines and gaps do not vanish at small scales.
    return std::max(1, int(RoundEven(logical * m_scale)));
}

QString THistogram::FormatValue(uint64_t value) const
{
    // Bits are stored as bits already.
    return m_displayUnit == 1 ? Formatter().FormatBitRate(value) : Formatter().FormatByteRate(value);
}

// Derives the fonts and the sizes measured on them from the widget's font, the zoom and the scale.
// m_textHeight and m_labelWidth feed the layout, so this runs before anything is placed. The key
// saves measuring again for every new sample; Invalidate clears it.
void THistogram::SetFonts()
{
    if (m_fontKey.Valid && m_fontKey.Font == font() && m_fontKey.Zoom == m_zoom && m_fontKey.Scale == m_scale
        && m_fontKey.DisplayUnit == m_displayUnit)
        return;
    m_fontKey = {true, font(), m_zoom, m_scale, m_displayUnit};
    const int fontHeight = QFontInfo(font()).pixelSize();
    // The zoomed height is rounded before the scale is applied, so the text keeps its proportions
    // at every scale: 13 at zoom 1.1 becomes 14, and 28 at scale 2.
    const int height = std::max(1, int(RoundEven(RoundEven(fontHeight * m_zoom) * m_scale)));
    m_plotFont = font();
    m_plotFont.setPixelSize(height);
    m_legendFont = m_plotFont;
    const QFontMetrics fm(m_plotFont);
    m_textHeight = fm.height();
    int widest = 0;
    // The column is measured on three fixed magnitudes instead of the current labels, so the plot
    // does not shift sideways as the rates change.
    for (uint64_t v : {uint64_t(999), uint64_t(999999), uint64_t(999999999)})
        widest = std::max(widest, fm.horizontalAdvance(FormatValue(v)));
    m_labelWidth = widest + Px(10);
}

// Collects what the layout functions need, in device pixels. The plot bitmap, SetFonts and
// CalcTimeFont must be up to date, since the sizes come from them.
THistogramGeometry THistogram::Geometry() const
{
    THistogramGeometry g;
    g.Width = m_plotBitmap.width();
    g.Height = m_plotBitmap.height();
    g.ShowScale = m_showScale;
    g.LeftToRight = m_leftToRight;
    g.OriginAxis = m_originAxis;
    g.ShowBaseline = m_showBaseline;
    g.LabelWidth = m_labelWidth;
    g.TextHeight = m_textHeight;
    g.LabelSpacing = Px(kMinAxisLabelSpacing);
    g.TimeRowHeight = m_tickInterval > 0 ? m_timeRowHeight : 0;
    g.LineWidth = Px(1);
    g.LineType = m_lineType;
    g.LogScale = m_logScale;
    return g;
}

void THistogram::Invalidate()
{
    m_pictureValid = false;
    // Settings, colours and the zoom come this way; the unit words of the formatter too.
    m_fontKey.Valid = false;
    update();
}

bool THistogram::OwnPictureCurrent() const
{
    // A picture fits only the size and pixel ratio it was made for, so moving to a screen with
    // another ratio renders it again.
    return m_pictureValid && m_pictureSize == size() && m_pictureRatio == devicePixelRatioF();
}

bool THistogram::RenderOwnPicture()
{
    const double ratio = devicePixelRatioF();
    // A failed paint is logged and leaves the rest of the window drawn.
    Guard(lcGui, "painting the histogram", [&] { Render(size(), ratio); });
    // The pixels of both bitmaps, with their sizes (a strip that moved changes them).
    size_t hash = qHashMulti(0, m_plotBitmap.width(), m_plotBitmap.height(), m_legendBitmap.width(),
                             m_legendBitmap.height());
    // Only the bitmaps DrawBitmaps will show go into the hash, so stale pixels of the other one
    // cannot cause a repaint.
    if (m_lineType != ltNumeric && !m_plotBitmap.isNull())
        hash = qHashBits(m_plotBitmap.constBits(), size_t(m_plotBitmap.sizeInBytes()), hash);
    if ((m_lineType == ltNumeric || m_showLegend) && !m_legendBitmap.isNull())
        hash = qHashBits(m_legendBitmap.constBits(), size_t(m_legendBitmap.sizeInBytes()), hash);
    // Must be settled before the fields below are overwritten, because OwnPictureCurrent reads
    // them.
    const bool changed = !OwnPictureCurrent() || hash != m_pictureHash;
    m_pictureValid = true;
    m_pictureSize = size();
    m_pictureRatio = ratio;
    m_pictureHash = hash;
    return changed;
}

void THistogram::paintEvent(QPaintEvent*)
{
    if (!OwnPictureCurrent())
        RenderOwnPicture();
    QPainter p(this);
    DrawBitmaps(p, rect());
}

void THistogram::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Fonts, colours and style are read at painting; a language names the units anew,
    // which the label column's width is measured on.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::StyleChange || event->type() == QEvent::LanguageChange)
        Invalidate();
}

// Renders for a foreign painter at its own size and scale, using the same bitmaps as the widget.
// Unlike RenderOwnPicture it has no guard around Render, so an exception reaches the caller.
void THistogram::PaintTo(QPainter& painter, const QRect& client, double scale)
{
    Render(client.size(), scale);
    DrawBitmaps(painter, client);
    // The bitmaps may now hold another size than the widget's own.
    m_pictureValid = false;
}

// Draws the plot and the legend strip into their bitmaps at client size times scale. The steps
// build on each other: scale, fonts, bitmap size, time row, scale maximum, layout, and only then
// the series, with the grid and labels over them.
void THistogram::Render(const QSize& client, double scale)
{
    // Set first, since Px, SetFonts and SampleWidth all read it.
    m_scale = scale > 0 ? scale : 1.0;
    SetFonts();
    const QSize device(int(std::lround(client.width() * m_scale)), int(std::lround(client.height() * m_scale)));

    if (m_lineType == ltNumeric) {
        DrawLegend(device);
        m_plotHeight = 0;
    } else {
        int plotHeight = device.height();
        if (m_showLegend) {
            const int legendHeight = QFontMetrics(m_legendFont).height() + Px(5);
            // The legend takes its text height and a small margin from the bottom. In a control
            // lower than that the plot height is 0 and the legend gets whatever there is.
            plotHeight = std::max(device.height() - legendHeight, 0);
            DrawLegend(QSize(device.width(), device.height() - plotHeight));
        }
        m_plotHeight = plotHeight;
        const QSize plotSize(device.width(), plotHeight);
        if (plotSize.isEmpty()) {
            // A null image tells DrawBitmaps and the hash that there is no plot.
            m_plotBitmap = QImage();
        } else {
            if (m_plotBitmap.size() != plotSize)
                m_plotBitmap = QImage(plotSize, QImage::Format_ARGB32_Premultiplied);
            // Painters on the bitmap must work in device pixels, so the ratio stays 1 while
            // drawing; the real scale is set once everything is drawn.
            m_plotBitmap.setDevicePixelRatio(1.0);
            bool picture = false;
            if (m_drawBackground) {
                DrawPlotBackground();
                picture = m_backgroundKey.Picture;
            } else {
                m_plotBitmap.fill(Qt::transparent);
            }
            // The height of the time row enters the layout through Geometry, so it has to be known
            // before HistogramLayout runs.
            if (m_tickInterval > 0)
                CalcTimeFont();
            // GetScaleMax counts the visible samples by the width of the plot bitmap, which
            // therefore already has its new size here.
            m_decimalMax = HistogramToScale(GetScaleMax(), m_base, m_displayFormat);
            m_layout = HistogramLayout(Geometry(), m_decimalMax);
            DrawSeries();
            if (m_showScale)
                DrawScale();
            if (m_offset != 0)
                DrawOffsetCaption();
            if (m_showBaseline) {
                const int lw = Px(1);
                // The baseline goes over the series and the tick lines, along the lowest rows of
                // the plot.
                FillBlended(m_plotBitmap, QRect(0, plotSize.height() - lw, plotSize.width(), lw), m_textColor);
            }
            if (picture) {
                // The copy is opaque: the picture's pixels show in their own colours,
                // their reduced alpha only weighted what was blended over them.
                uchar* const bits = m_plotBitmap.bits();
                for (int y = 0; y < m_plotBitmap.height(); ++y) {
                    auto* line = reinterpret_cast<QRgb*>(bits + y * m_plotBitmap.bytesPerLine());
                    for (int x = 0; x < m_plotBitmap.width(); ++x)
                        line[x] = qUnpremultiply(line[x]) | 0xFF000000u;
                }
            }
            m_plotBitmap.setDevicePixelRatio(m_scale);
        }
    }
    if (!m_legendBitmap.isNull())
        m_legendBitmap.setDevicePixelRatio(m_scale);
}

// Copies the rendered bitmaps to the painter. They carry the scale as their pixel ratio, so
// positions here are logical units, and the plot height is divided by the scale to find the top of
// the legend.
void THistogram::DrawBitmaps(QPainter& painter, const QRect& client) const
{
    if (m_lineType == ltNumeric) {
        if (!m_legendBitmap.isNull())
            painter.drawImage(client.topLeft(), m_legendBitmap);
    } else {
        if (!m_plotBitmap.isNull()) {
            const QPainter::CompositionMode mode = painter.compositionMode();
            // The plot replaces what lies beneath; without its own background it lies
            // over what the owner painted.
            painter.setCompositionMode(m_drawBackground ? QPainter::CompositionMode_Source
                                                        : QPainter::CompositionMode_SourceOver);
            painter.drawImage(client.topLeft(), m_plotBitmap);
            // The painter may belong to a caller of PaintTo, so its mode is put back.
            painter.setCompositionMode(mode);
        }
        if (m_showLegend && !m_legendBitmap.isNull())
            painter.drawImage(QPointF(client.left(), client.top() + m_plotHeight / m_scale), m_legendBitmap);
    }

    if (DrawFrame) {
        // The frame is drawn on the painter instead of in the bitmaps, over the finished graph and
        // one logical pixel thick.
        const QRect r = client;
        painter.fillRect(QRect(r.left(), r.top(), r.width(), 1), m_textColor);
        painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), m_textColor);
        painter.fillRect(QRect(r.left(), r.top(), 1, r.height()), m_textColor);
        painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), m_textColor);
    }
}

void THistogram::DrawLegend(const QSize& size)
{
    if (size.isEmpty()) {
        m_legendBitmap = QImage();
        return;
    }
    if (m_legendBitmap.size() != size)
        m_legendBitmap = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_legendBitmap.setDevicePixelRatio(1.0);
    m_legendBitmap.fill(m_backColor);
    QPainter p(&m_legendBitmap);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(m_legendFont);
    const int inset = Px(2);
    const QRect r = QRect(QPoint(0, 0), size).adjusted(inset, inset, -inset, -inset);
    const QString recv = QStringLiteral("▼ ") + FormatValue(m_received.GetAverage(int64_t(m_meanSamples)));
    const QString sent = QStringLiteral("▲ ") + FormatValue(m_sent.GetAverage(int64_t(m_meanSamples)));
    QRect first = r;
    QRect second = r;
    // The numeric kind stacks the two values, and the strip under a plot sets them side by side.
    // QRect's bottom and right are the last pixels inside, so the second half starts one further.
    if (m_lineType == ltNumeric) {
        first.setHeight(r.height() / 2);
        second.setTop(first.bottom() + 1);
    } else {
        first.setWidth(r.width() / 2);
        second.setLeft(first.right() + 1);
    }
    // Display order 0 puts received first, on the left or on top; any other value swaps the two
    // places while each keeps its colour.
    const bool recvFirst = m_displayOrder == 0;
    p.setPen(m_recvColor);
    p.drawText(recvFirst ? first : second, Qt::AlignCenter | Qt::TextSingleLine, recv);
    p.setPen(m_sendColor);
    p.drawText(recvFirst ? second : first, Qt::AlignCenter | Qt::TextSingleLine, sent);
}

void THistogram::DrawPlotBackground()
{
    const QSize size = m_plotBitmap.size();
    // A picture that is switched on but could not be loaded counts as none, which leaves the
    // gradient or the plain colour.
    const bool picture = m_enableBackImage && !m_backImage.isNull();
    const bool same = m_background.size() == size && m_backgroundKey.Gradient == m_enableGradient &&
                      m_backgroundKey.Picture == picture && m_backgroundKey.Back == m_backColor &&
                      m_backgroundKey.Top == m_gradientColor;
    if (!same) {
        // Built once per size and colours: a gradient over the whole plot costs more
        // than copying the finished pixels.
        m_background = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_backgroundKey = {m_enableGradient, picture, m_backColor, m_gradientColor};
        if (m_enableGradient) {
            QPainter p(&m_background);
            QLinearGradient g(0, 0, 0, size.height());
            g.setColorAt(0, m_gradientColor);
            g.setColorAt(1, m_backColor);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(m_background.rect(), g);
        } else {
            m_background.fill(m_backColor);
        }
        if (picture) {
            QImage stretched = m_backImage.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                   .convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // Opacity 64 of 255, replacing what lies beneath; premultiplied, every
            // channel takes the factor.
            for (int y = 0; y < stretched.height(); ++y) {
                const auto* from = reinterpret_cast<const QRgb*>(stretched.constScanLine(y));
                auto* to = reinterpret_cast<QRgb*>(m_background.scanLine(y));
                for (int x = 0; x < stretched.width(); ++x) {
                    const QRgb c = from[x];
                    // Scales a channel by 64 / 255 with rounding: 255 becomes 64 and 128 becomes
                    // 32. Colour and alpha shrink alike, which keeps the pixel premultiplied.
                    auto f = [](int v) { return (v * 64 + 127) / 255; };
                    to[x] = qRgba(f(qRed(c)), f(qGreen(c)), f(qBlue(c)), f(qAlpha(c)));
                }
            }
        }
    }
    // One copy for all rows works because both images have the same size and format and thus the
    // same bytes per line.
    std::memcpy(m_plotBitmap.bits(), m_background.constBits(), size_t(m_background.sizeInBytes()));
}

void THistogram::CalcTimeFont()
{
    // The current time serves as a sample text for the width of a label.
    const QString s = NowDateTime().toString(QStringLiteral("hh:mm"));
    const int w = QFontMetrics(m_plotFont).horizontalAdvance(s);
    m_timeFontHeight = HistogramTimeFontHeight(m_plotFont.pixelSize(), SampleWidth() * m_tickInterval, w);
    // With no usable font height the row stays 0, and DrawTicks then draws its lines without
    // times.
    m_timeRowHeight = 0;
    if (m_timeFontHeight > 0) {
        QFont f = m_plotFont;
        f.setPixelSize(m_timeFontHeight);
        m_timeRowHeight = int(RoundEven(QFontMetrics(f).height() * 1.2));
    }
}

// Fetches the values for the visible samples once, for both directions, and hands them to the
// drawing of the current kind. An offset past the history or a plot without area leaves nothing to
// draw.
void THistogram::DrawSeries()
{
    const THistogramLayout& l = m_layout;
    if (m_offset > kLast || l.Right <= l.Left || l.Bottom <= l.Top)
        return;
    const int w = SampleWidth();
    // Every sample a pass can reach: one per step across the plot, the edge sample too.
    const int count = std::min(TRateHistory::kSize - m_offset, (l.Right - l.Left) / std::max(w, 1) + 3);
    m_valueCount = count;
    HistogramSampleValues(m_received, m_offset, count, m_lineType, m_smoothGraph, m_meanSamples, m_valuesR.data());
    HistogramSampleValues(m_sent, m_offset, count, m_lineType, m_smoothGraph, m_meanSamples, m_valuesS.data());

    if (m_lineType == ltArea) {
        // Sent is drawn second and lies over received; both areas are translucent, so the lower
        // one shows through.
        DrawAreaSeries(m_valuesR.data(), l, 0, m_recvColor);
        DrawAreaSeries(m_valuesS.data(), l, 0, m_sendColor);
    } else if (m_lineType == ltMirrored) {
        // Both directions use the same half layout and so the same scale; the region number only
        // decides whether a curve rises or hangs from the centre.
        const THistogramLayout half = HistogramHalfLayout(l, Geometry(), m_decimalMax);
        const bool recvUp = m_displayOrder == 0;
        DrawAreaSeries(m_valuesR.data(), half, recvUp ? 1 : 2, m_recvColor);
        DrawAreaSeries(m_valuesS.data(), half, recvUp ? 2 : 1, m_sendColor);
        QColor c = m_textColor;
        // The centre line is twice as strong as the grid, capped at full opacity.
        c.setAlpha(std::min(2 * int(m_gridOpacity), 255));
        FillBlended(m_plotBitmap, QRect(l.Left, half.Bottom, l.Right - l.Left, Px(1)), c);
    } else {
        DrawBars();
    }
}

// Walks from the newest sample to the older ones, starting at the left edge or the right one by
// direction. Histogram and column kinds are painted during the walk, while a polyline only
// collects its points and is stroked at the end.
void THistogram::DrawBars()
{
    const THistogramLayout& l = m_layout;
    const int w = SampleWidth();
    // Column indices divisible by the group are skipped below, which leaves a gap between columns:
    // with a group of 5, four samples are drawn and one stays blank.
    const int group = ColumnGroup(m_meanSamples);
    // The bars are written straight to memory, so this clip is all that keeps them inside the
    // bitmap.
    const QRect clip = QRect(l.Left, l.Top, l.Right - l.Left, l.Bottom - l.Top) & m_plotBitmap.rect();
    const QRgb recv = m_recvColor.rgba();
    const QRgb sent = m_sendColor.rgba();
    uchar* const bits = m_plotBitmap.bits();  // detaches once, not per row
    const qsizetype stride = m_plotBitmap.bytesPerLine();
    // Opaque bars straight into the bitmap: a painter call per column would cost more
    // than all the pixels together.
    auto column = [&](int x, int h, QRgb color) {
        // The line (x, Bottom - 1) to (x, Bottom - 1 - h) without its end point, SampleWidth wide.
        if (h <= 0)
            return;
        // Centres the bar on x: a width of 4 at x = 10 covers 8 to 11. The cuts at the clip can
        // leave an empty range, which the fill treats as a count of 0.
        const int x0 = std::max(x - w / 2, clip.left());
        const int x1 = std::min(x - w / 2 + w, clip.right() + 1);
        const int y0 = std::max(l.Bottom - h, clip.top());
        const int y1 = std::min(l.Bottom, clip.bottom() + 1);
        for (int y = y0; y < y1; ++y)
            std::fill_n(reinterpret_cast<QRgb*>(bits + y * stride) + x0, std::max(x1 - x0, 0), color);
    };
    const bool polyline = m_lineType == ltPolyline;
    m_points.clear();
    m_sentPoints.clear();
    int x = m_leftToRight ? l.Left + 1 : l.Right - 1;
    bool atEdge = false;
    for (int k = 0, i = m_offset; i <= kLast && k < m_valueCount; ++k, ++i) {
        const int hR = HistogramHeight(HistogramToScale(m_valuesR[size_t(k)], m_base, m_displayFormat), l, m_logScale);
        const int hS = HistogramHeight(HistogramToScale(m_valuesS[size_t(k)], m_base, m_displayFormat), l, m_logScale);
        if (polyline) {
            m_points.append(QPointF(x, l.Bottom - 1 - hR));
            m_sentPoints.append(QPointF(x, l.Bottom - 1 - hS));
        } else if (m_lineType != ltColumns || i % group != 0) {
            // The taller bar first, the other over it; equal heights: sent, then received.
            if (hR > hS) {
                column(x, hR, recv);
                column(x, hS, sent);
            } else {
                column(x, hS, sent);
                column(x, hR, recv);
            }
        }
        // The sample on the edge has been drawn, so the walk is complete.
        if (atEdge)
            break;
        x += m_leftToRight ? w : -w;
        if (m_leftToRight ? x >= l.Right : x <= l.Left) {
            // Wide samples end with one drawn on the edge itself.
            if (w <= 1)
                break;
            // The last step would overshoot the plot, so the sample is placed on the edge and the
            // walk ends after it.
            x = m_leftToRight ? l.Right : l.Left;
            atEdge = true;
        }
    }
    if (polyline) {
        m_raster.StrokePolyline(m_plotBitmap, clip, m_points.constData(), int(m_points.size()), w,
                                TStrokeShape::FlatBevel, m_recvColor);
        m_raster.StrokePolyline(m_plotBitmap, clip, m_sentPoints.constData(), int(m_sentPoints.size()), w,
                                TStrokeShape::FlatBevel, m_sendColor);
    }
}

// region: 0 the whole plot, 1 the upper half (upwards from the centre), 2 the lower half.
void THistogram::DrawAreaSeries(const uint64_t* values, const THistogramLayout& l, int region, const QColor& color)
{
    const int w = SampleWidth();
    // Region 0 stands on the last row of the plot; the halves meet at the centre line.
    const int baseline = region == 0 ? l.Bottom - 1 : l.Bottom;  // a half's Bottom is the centre
    m_points.clear();
    for (int j = 0; j < m_valueCount; ++j) {
        int x = m_leftToRight ? l.Left + 1 + j * w : l.Right - 1 - j * w;
        bool clamped = false;
        // The first point at or past the far edge is pulled onto it and ends the curve, so the
        // area reaches the edge without running into the labels.
        if (m_leftToRight && x >= l.Right - 1) {
            x = l.Right - 1;
            clamped = true;
        } else if (!m_leftToRight && x <= l.Left + 1) {
            x = l.Left + 1;
            clamped = true;
        }
        const int h = HistogramHeight(HistogramToScale(values[j], m_base, m_displayFormat), l, m_logScale);
        // The halves leave the centre row free: with the centre at 110 a height of 30 ends at row
        // 79 above and at row 141 below.
        const int y = region == 0 ? l.Bottom - 1 - h : region == 1 ? l.Bottom - 1 - h : l.Bottom + 1 + h;
        m_points.append(QPointF(x, y));
        if (clamped)
            break;
    }
    // One point spans no area and has no line to stroke.
    if (m_points.size() < 2)
        return;
    // The area down to the baseline, then its outline without the baseline.
    QColor fill = color;
    fill.setAlpha(50);
    m_raster.FillToBaseline(m_plotBitmap, m_plotBitmap.rect(), m_points.constData(), int(m_points.size()), baseline,
                            fill);
    QColor stroke = color;
    stroke.setAlpha(200);
    m_raster.StrokePolyline(m_plotBitmap, m_plotBitmap.rect(), m_points.constData(), int(m_points.size()), w,
                            TStrokeShape::Round, stroke);
}

// Draws the grid lines, their labels and the time ticks. Lines must fall where HistogramHeight
// puts a sample of the same value, so the spacing, steps and centre are computed here just as the
// layout functions compute them.
void THistogram::DrawScale()
{
    const THistogramLayout& l = m_layout;
    const int width = m_plotBitmap.width();
    const bool right = HistogramLabelsRight(m_leftToRight, m_originAxis);
    // The grid covers the full width apart from the label column, on whichever side that lies.
    const int gridFrom = right ? 0 : m_labelWidth;
    const int gridTo = right ? width - m_labelWidth : width;
    const int labelX = (right ? width - m_labelWidth : 0) + Px(5);
    const int lw = Px(1);
    QColor grid = m_textColor;
    grid.setAlpha(m_gridOpacity);

    QPainter p(&m_plotBitmap);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(m_plotFont);
    p.setPen(m_textColor);
    // The lines first, the labels once all their values are known: how many decimals
    // a label needs depends on its neighbours.
    std::vector<int> ys;
    std::vector<uint64_t> values;
    auto line = [&](int y, uint64_t scaleValue) {
        if (gridTo > gridFrom)
            FillBlended(m_plotBitmap, QRect(gridFrom, y, gridTo - gridFrom, lw), grid);
        ys.push_back(y);
        // The axis value is turned back into a stored rate, because the label texts are formatted
        // from rates.
        values.push_back(HistogramFromScale(scaleValue, m_base, m_displayFormat));
    };
    auto decade = [&](int i, int n) {
        // Spreads the decades evenly over the n lines: 6 decades on 3 lines give exponents 2, 4
        // and 6, thus 100, 10000 and 1000000. The last line takes Decades itself, free of any
        // rounding in the division.
        const double exponent = i == n ? double(l.Decades) : double(i) * l.Decades / n;
        return ToUInt64(RoundEven(std::pow(10.0, exponent)));
    };
    const int spacing = AxisLabelSpacing(m_textHeight, Px(kMinAxisLabelSpacing));

    if (m_lineType != ltMirrored) {
        const int height = l.Height();
        if (m_logScale) {
            const int n = spacing > 0 ? height / spacing : 0;
            if (n > 0 && l.Decades > 0)
                for (int i = 1; i <= n; ++i)
                    line(l.Bottom - i * spacing, decade(i, n));
        } else if (l.Step > 0 && l.Count > 0) {
            // Line i stands i steps above the bottom: with a height of 200 and 4 steps, the first
            // lies 150 below Top. Positions are computed from the full height each time, so
            // rounding does not add up.
            const int count = int(l.Count);
            for (int i = 1; i <= count; ++i)
                line(int(RoundEven(double(height) / count * (count - i))) + l.Top, uint64_t(i) * l.Step);
        }
    } else {
        const int half = (l.Bottom - l.Top) / 2;
        // The same integer centre as in HistogramHalfLayout, otherwise the grid and the curves
        // could be a pixel apart.
        const int mid = (l.Top + l.Bottom) / 2;
        if (half > 0) {
            if (m_logScale) {
                const int n = spacing > 0 ? half / spacing : 0;
                if (n > 0 && l.Decades > 0)
                    for (int i = 1; i <= n; ++i) {
                        // Each value gets a line on both sides of the centre, since the two halves
                        // share one scale.
                        line(mid - i * spacing, decade(i, n));
                        line(mid + i * spacing, decade(i, n));
                    }
            } else {
                quint64 step = 0;
                quint64 count = 0;
                CalcAxisStep(m_decimalMax, half, m_textHeight, step, count, Px(kMinAxisLabelSpacing));
                if (step > 0)
                    for (int i = 1; i <= int(count); ++i) {
                        // Distances grow from the centre: with a half of 100 and 4 steps the lines
                        // lie 25, 50, 75 and 100 away.
                        const int dy = int(RoundEven(double(half) / double(count) * i));
                        line(mid - dy, uint64_t(i) * step);
                        line(mid + dy, uint64_t(i) * step);
                    }
            }
        }
    }
    const QStringList texts = HistogramScaleTexts(values, m_displayUnit);
    // ys and values were filled in step, so the same index fits a line and its text. Half a text
    // height up centres the label on its line.
    for (size_t i = 0; i < ys.size(); ++i)
        DrawCachedText(p, m_labelTexts, QRect(labelX, ys[i] - m_textHeight / 2, m_labelWidth, m_textHeight),
                       Qt::AlignLeft | Qt::AlignTop, texts[qsizetype(i)]);
    if (m_tickInterval > 0)
        DrawTicks(p);
}

// Draws a vertical line per tick interval, walking from the newest edge into the past, with the
// time in the cell between two lines. It uses the caller's painter, whose font is changed here and
// put back at the end.
void THistogram::DrawTicks(QPainter& p)
{
    const int spacing = SampleWidth() * m_tickInterval;
    if (spacing <= 0)
        return;
    const int width = m_plotBitmap.width();
    const int height = m_plotBitmap.height();
    const int lw = Px(1);
    QColor grid = m_textColor;
    grid.setAlpha(m_gridOpacity);
    QFont timeFont = m_plotFont;
    if (m_timeFontHeight > 0)
        timeFont.setPixelSize(m_timeFontHeight);
    p.setFont(timeFont);
    p.setPen(m_textColor);
    // The time at the newest edge of the plot, which lies in the past when the view is scrolled
    // back.
    QDateTime t = NowDateTime().addSecs(-m_offset);
    auto tick = [&](int x, int labelLeft) {
        FillBlended(m_plotBitmap, QRect(x, 0, lw, height), grid);
        if (m_timeFontHeight > 0 && m_timeRowHeight > 0)
            DrawCachedText(p, m_timeTexts, QRect(labelLeft, height - m_timeRowHeight, spacing, m_timeRowHeight),
                           Qt::AlignCenter, t.toString(QStringLiteral("hh:mm")));
        // Each call moves the time one interval back, so ticks must be drawn in order from the
        // newest to the oldest.
        t = t.addSecs(-m_tickInterval);
    };
    if (m_leftToRight) {
        // The label column lies on the far side unless the axis sits at the origin; then the ticks
        // start behind it and may run to the edge of the bitmap.
        const int end = width - (m_originAxis ? 0 : m_labelWidth);
        for (int x = spacing + (m_originAxis ? m_labelWidth : 0); x < end; x += spacing)
            tick(x, x - spacing);
    } else {
        // The mirror image of the other direction: the newest edge is on the right, and x marks
        // the left side of its time cell.
        const int end = m_originAxis ? 0 : m_labelWidth;
        for (int x = width - spacing - (m_originAxis ? m_labelWidth : 0); x > end; x -= spacing)
            tick(x, x);
    }
    p.setFont(m_plotFont);
}

void THistogram::DrawCachedText(QPainter& p, TTextCache& cache, const QRect& box, int align, const QString& text)
{
    // Layouts are valid for one font only. The limit of 200 keeps a stream of changing texts from
    // growing the cache without end; clearing it costs only new layouts.
    if (cache.Font != p.font() || cache.Texts.size() > 200) {
        cache.Texts.clear();
        cache.Font = p.font();
    }
    auto it = cache.Texts.find(text);
    if (it == cache.Texts.end()) {
        QStaticText laidOut(text);
        laidOut.setTextFormat(Qt::PlainText);
        laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
        // Laid out with the painter's font now, so that size() below measures the text as it will
        // be drawn.
        laidOut.prepare(QTransform(), p.font());
        it = cache.Texts.insert(text, laidOut);
    }
    const QSizeF size = it->size();
    QPointF at(box.left(), box.top());
    // Without a centring flag the text starts at the left or top of the box. It is not clipped, so
    // a text larger than its box reaches beyond it.
    if (align & Qt::AlignHCenter)
        at.setX(box.left() + (box.width() - size.width()) / 2);
    if (align & Qt::AlignVCenter)
        at.setY(box.top() + (box.height() - size.height()) / 2);
    p.drawStaticText(at, *it);
}

void THistogram::DrawOffsetCaption()
{
    QPainter p(&m_plotBitmap);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(m_plotFont);
    p.setPen(m_textColor);
    // Drawn only for a view of the past, centred at the top over the finished plot, and wrapped
    // when the plot is narrower than the text.
    p.drawText(m_plotBitmap.rect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
               HistogramOffsetCaption(m_offset));
}

}  // namespace quellix
