// The live rate graph of the graph window, the taskbar mini window and the settings
// previews: two hour-long histories (received and sent, in the display unit) drawn
// as bars, lines, columns, areas, mirrored areas or two lines of numbers, with a
// value scale, minute ticks, a legend and a caption when scrolled into the past.
// It never reads the engine: its owner pushes the histories and the graph settings
// in. The arithmetic (sample width, scale, heights, layout, scrolling, units) is in
// pure functions below; the widget only paints what they answer.
#pragma once

#include "core/rate_history.h"
#include "gui/controls/plot_raster.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QHash>
#include <QPolygonF>
#include <QStaticText>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

class QPainter;

namespace quellix {

class TSettings;

// Graph kinds, as TSettings.LineType stores them.
enum THistogramLineType : uint8_t {
    ltHistogram = 0,  // one vertical bar per sample
    ltPolyline = 1,
    ltNumeric = 2,    // no graph: the two current rates as text
    ltColumns = 3,    // bars averaged over groups of samples, a gap between groups
    ltArea = 4,       // filled translucent areas
    ltMirrored = 5,   // received and sent areas on both sides of a centre line
};

// --- the arithmetic ----------------------------------------------------------

// Pixels per sample: graphLineStep at the canvas scale and the screen's dpi, made
// even, then at least 1 for bars and columns, 2 for the line kinds, 0 for Numeric.
int HistogramSampleWidth(int graphLineStep, double scale, int dpi, int lineType);

// The smoothing span n: a smoothed value is the mean of n + 1 samples. MeanSamples - 1
// from 3 samples on, else 1.
int HistogramSmoothSpan(uint32_t meanSamples);

// The mean of the samples index .. index + n (n = the smoothing span) with SmoothGraph
// on, sample index alone when that window runs past the history; for Columns the mean
// of the group of max(MeanSamples, 2) samples holding index, the groups aligned to the
// history's push counter so that a column keeps covering the same seconds.
uint64_t HistogramSampleValue(const TRateHistory& history, int index, int lineType, bool smooth,
                              uint32_t meanSamples);
// The same for indices from .. from + count - 1 into out (linear time whatever the span).
void HistogramSampleValues(const TRateHistory& history, int from, int count, int lineType, bool smooth,
                           uint32_t meanSamples, uint64_t* out);

// The newest value, or with SmoothGraph the mean of the newest n + 1 samples.
uint64_t HistogramCurrent(const TRateHistory& history, bool smooth, uint32_t meanSamples);

// Top of the value scale in the display unit: the largest (smoothed) value of both
// histories over the visible indices offset .. offset + visibleSamples (at most 3599);
// fixedMax when set; otherwise raised to one kilo, mega or giga unit by displayFormat
// 1, 2, 3. visibleSamples below 1 (the Numeric kind has no sample width) means the
// whole history.
uint64_t HistogramScaleMax(const TRateHistory& received, const TRateHistory& sent, int offset,
                           int visibleSamples, bool smooth, uint32_t meanSamples, uint64_t fixedMax,
                           int displayFormat, uint64_t base);

// A value of the display unit on the scale, and back. Decimal-equivalent
// (BaseToDecimal) when each label takes its own unit, so round decimal steps name
// round amounts in whichever unit a label is written; with one fixed unit of base 1024
// the scale is linear in that unit, so every label, all written in it, stays round.
uint64_t HistogramToScale(uint64_t value, uint64_t base, int displayFormat);
uint64_t HistogramFromScale(uint64_t scaleValue, uint64_t base, int displayFormat);

// The texts of one scale's labels for values of the display unit (1 bits): the labels
// of one unit share their decimals, the most any of them needs to be written exactly
// or the formatter writes itself.
QStringList HistogramScaleTexts(const std::vector<uint64_t>& values, int displayUnit);

// Where and how tall the series are drawn in the plot bitmap (device pixels; Right and
// Bottom exclusive). Heights are measured on decimal-equivalent values (BaseToDecimal),
// so labels at round decimal steps name round binary amounts.
struct THistogramLayout {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Decades = 0;       // logarithmic: decades up to the scale maximum
    int UsableHeight = 0;  // logarithmic: the height those decades fill
    quint64 Step = 0;      // linear: value between labelled lines, 0 = no labels
    quint64 Count = 0;     // linear: labelled lines
    double ValuePerPixel = 0;

    int Height() const { return Bottom - Top; }
};

// What the layout depends on, all in device pixels.
struct THistogramGeometry {
    int Width = 0;  // of the plot bitmap
    int Height = 0;
    bool ShowScale = true;
    bool LeftToRight = false;
    bool OriginAxis = true;
    bool ShowBaseline = true;
    int LabelWidth = 0;
    int TextHeight = 0;
    int LabelSpacing = 0;   // the least distance between two scale labels
    int TimeRowHeight = 0;  // 0 without minute ticks
    int LineWidth = 1;      // the base line's thickness, the inset it takes
    int LineType = ltHistogram;
    bool LogScale = false;
};

// True when the scale labels stand at the right edge (the side of the newest sample
// when OriginAxis is on).
inline bool HistogramLabelsRight(bool leftToRight, bool originAxis) { return leftToRight != originAxis; }

// The plot rectangle and scale for a scale maximum given in decimal-equivalent form.
THistogramLayout HistogramLayout(const THistogramGeometry& g, uint64_t decimalMax);
// One half of the Mirrored kind: the plot down to the centre line, its scale fitted to
// the half's labels (the same step and count, or decades, that the half's labels use).
THistogramLayout HistogramHalfLayout(const THistogramLayout& whole, const THistogramGeometry& g,
                                     uint64_t decimalMax);

// Pixels of a decimal-equivalent value: logarithmic (1 stands 0.2 decade high) or
// linear, clipped to 0 .. the plot height in both the linear and the empty-scale case.
int HistogramHeight(uint64_t decimalValue, const THistogramLayout& layout, bool logScale);

// The scroll position kept within 0 .. 3540 less the visible width in whole minutes.
int ClampHistogramOffset(int64_t offset, int visibleSamples);
// "-1 h 2 min 3 s", "-2 min 3 s" or "-3 s" with the unit words translated.
QString HistogramOffsetCaption(int offset);

// Brings samples stored in the unit of oldBase (1000 = bits, 1024 = bytes) to
// newDisplayUnit (0 bytes, 1 bits), each history over its own Count; answers the new
// base. Re-applying the unit the samples are in changes nothing.
uint64_t ConvertHistogramUnit(TRateHistory& received, TRateHistory& sent, uint64_t oldBase, int newDisplayUnit);

// Font height of the clock labels: "hh:nn" (textWidth wide at fontHeight) fills at most
// 80 % of a minute's tickSpacing and never grows above fontHeight.
int HistogramTimeFontHeight(int fontHeight, int tickSpacing, int textWidth);

// --- the control -------------------------------------------------------------

class THistogram : public QWidget {
    Q_OBJECT
public:
    explicit THistogram(QWidget* parent = nullptr);
    ~THistogram() override;

    // After painting, a one-pixel frame in the text colour round the whole control.
    bool DrawFrame = false;

    // Copies the graph settings (kind, direction, scale, units, colours, background,
    // font), converts the stored samples to the new display unit, reloads the picture.
    void ApplyGraphSettings(const TSettings& settings);
    // Copies both histories whole (bytes per second), in bits when bits are shown.
    void SetSamples(const TRateHistory& received, const TRateHistory& sent);
    void Clear();
    // Moves the visible window n samples into the past or towards now (bars, lines and
    // columns only).
    void StepBack(int n);
    void StepForward(int n);
    void SetZoom(double factor);
    double Zoom() const { return m_zoom; }

    uint64_t GetScaleMax() const;
    uint64_t GetCurrentReceived() const;
    uint64_t GetCurrentSent() const;
    // Random samples for a preview, scaled to the fixed maximum when one is set.
    void FillDemoData();

    void SetTickInterval(int value);
    void SetGridOpacity(uint8_t value);
    void SetShowBaseline(bool value);
    void SetShowLegend(bool value);
    void SetDrawBackground(bool value);
    void SetShowScale(bool value);

    int Offset() const { return m_offset; }
    int LineType() const { return m_lineType; }
    uint64_t Base() const { return m_base; }
    int DisplayUnit() const { return m_displayUnit; }
    const TRateHistory& Received() const { return m_received; }
    const TRateHistory& Sent() const { return m_sent; }
    // Of the last paint (device pixels).
    int LabelWidth() const { return m_labelWidth; }
    int TextHeight() const { return m_textHeight; }
    int SampleWidth() const;
    int VisibleSamples() const;
    const THistogramLayout& LastLayout() const { return m_layout; }
    const QImage& PlotBitmap() const { return m_plotBitmap; }
    const QImage& LegendBitmap() const { return m_legendBitmap; }

    // Paints the control into client (logical coordinates) of painter's device, whose
    // pixels are scale times finer.
    void PaintTo(QPainter& painter, const QRect& client, double scale);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What is painted changed: the next paint renders the picture anew.
    void Invalidate();
    // Draws the plot and the legend into their bitmaps for a client of that logical
    // size, scale times finer.
    void Render(const QSize& client, double scale);
    // Copies the bitmaps onto the painter's client, then the frame.
    void DrawBitmaps(QPainter& painter, const QRect& client) const;
    // Renders for the widget's own size and ratio; true when the pixels differ from
    // those it rendered for itself the last time.
    bool RenderOwnPicture();
    // True when the bitmaps hold the widget's picture at its current size and ratio.
    bool OwnPictureCurrent() const;
    int Px(double logical) const;
    QString FormatValue(uint64_t value) const;
    // The fonts and what is measured with them, again only when the font, zoom, scale
    // or unit changed since the last time.
    void SetFonts();
    void DrawLegend(const QSize& deviceSize);
    void DrawPlotBackground();
    void CalcTimeFont();
    void DrawSeries();
    void DrawBars();
    void DrawAreaSeries(const uint64_t* values, const THistogramLayout& layout, int region, const QColor& color);
    void DrawScale();
    void DrawTicks(QPainter& p);
    void DrawOffsetCaption();
    // Texts laid out once and kept while their font stays: the scale and clock labels
    // change rarely, and laying text out costs more than drawing all the bars.
    struct TTextCache {
        QFont Font;
        QHash<QString, QStaticText> Texts;
    };
    static void DrawCachedText(QPainter& p, TTextCache& cache, const QRect& box, int align, const QString& text);
    void LoadBackImage();
    THistogramGeometry Geometry() const;

    double m_zoom = 1.0;
    QString m_backImageFileName;
    bool m_drawBackground = true;
    bool m_enableBackImage = false;
    int m_textHeight = 0;
    int m_labelWidth = 0;
    uint32_t m_meanSamples = 5;
    bool m_originAxis = true;
    int m_offset = 0;
    TRateHistory m_received;
    TRateHistory m_sent;
    uint64_t m_fixedMax = 0;
    QColor m_recvColor = QColor(0x00, 0x00, 0x80);
    QColor m_sendColor = QColor(0x00, 0x80, 0x00);
    QColor m_backColor = QColor(0xFF, 0xFF, 0xFF);
    bool m_showScale = true;
    QColor m_textColor = QColor(0, 0, 0);
    uint64_t m_base = 1024;
    bool m_showLegend = true;
    bool m_smoothGraph = false;
    QImage m_backImage;
    // The plot's background (colour or gradient, and the picture at alpha 64 of 255)
    // for the current size and colours.
    QImage m_background;
    struct {
        bool Gradient = false;
        bool Picture = false;
        QColor Back;
        QColor Top;
    } m_backgroundKey;
    bool m_leftToRight = false;
    int m_displayUnit = 0;
    int m_displayOrder = 0;
    bool m_enableGradient = false;
    QColor m_gradientColor = QColor(170, 170, 255);
    int m_tickInterval = 0;
    int m_lineType = ltHistogram;
    int m_graphLineStep = 1;
    bool m_showBaseline = true;
    int m_displayFormat = 0;
    bool m_logScale = false;
    int m_timeFontHeight = 0;
    int m_timeRowHeight = 0;
    uint8_t m_gridOpacity = 50;
    // Both are kept from paint to paint and made anew only when their size changes.
    QImage m_plotBitmap;
    QImage m_legendBitmap;
    int m_plotHeight = 0;  // device pixels of the client above the legend strip
    // What the bitmaps hold for the widget itself: its size and ratio then, and a hash
    // of the pixels, so that a history that changes nothing visible repaints nothing.
    bool m_pictureValid = false;
    QSize m_pictureSize;
    double m_pictureRatio = 0;
    size_t m_pictureHash = 0;
    // What the fonts were set for.
    struct {
        bool Valid = false;
        QFont Font;
        double Zoom = 0;
        double Scale = 0;
        int DisplayUnit = -1;
    } m_fontKey;

    // Per paint: the scale, fonts and layout, and the values of the visible samples.
    double m_scale = 1.0;
    QFont m_plotFont;
    QFont m_legendFont;
    THistogramLayout m_layout;
    uint64_t m_decimalMax = 0;
    std::array<uint64_t, TRateHistory::kSize> m_valuesR{};
    std::array<uint64_t, TRateHistory::kSize> m_valuesS{};
    int m_valueCount = 0;  // entries of the two arrays this paint filled
    QPolygonF m_points;
    QPolygonF m_sentPoints;
    TPlotRaster m_raster;
    TTextCache m_labelTexts;
    TTextCache m_timeTexts;
    std::mt19937_64 m_random;
};

}  // namespace quellix
