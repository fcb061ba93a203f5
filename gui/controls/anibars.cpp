// The animated bars; see anibars.h.
#include "gui/controls/anibars.h"


#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <cmath>

namespace quellix {

namespace {

constexpr int kSegment = 5;  // rows of one segment
constexpr int kPitch = 7;    // a segment and its 2-row gap
constexpr int kMargin = 10;  // the bar height less this is a full level

}  // namespace

// Scales value to the height less kMargin, then splits the result into 7-row pitches. A bar 110
// high with value 55 of 100 gets Level 55, which makes 7 whole segments (49 rows) with 6 rows
// over, so Partial is 4. A zero max or a bar of 10 rows or fewer gives an empty level.
TAnimatedBarLevel AnimatedBarLevel(int height, uint64_t value, uint64_t max)
{
    TAnimatedBarLevel r;
    const int a = height - kMargin;
    if (max == 0 || a <= 0)
        return r;
    // The product is taken in doubles, so large 64-bit rates cannot overflow it. The clamp below
    // turns a value above max into a full bar.
    const double level = std::nearbyint(double(a) * double(value) / double(max));
    r.Level = int(std::clamp(level, 0.0, double(a)));
    r.Segments = r.Level / kPitch;
    const int rest = r.Level % kPitch;
    // Two of the remaining rows belong to the gap, so a rest of 3 to 6 gives 1 to 4 rows and the
    // partial segment stays shorter than a whole one.
    r.Partial = rest >= 3 ? rest - 2 : 0;
    return r;
}

double AnimatedBarFactor(int i, int n, bool lightBackground)
{
    // A single segment takes the full colour, and n - 1 below is never zero. Three segments on a
    // light background get 1.0, 0.75 and 0.5 from the bottom up.
    if (n <= 1)
        return 1.0;
    const double t = double(i) / double(n - 1);
    return lightBackground ? 1.0 - 0.5 * t : 0.5 + 0.5 * t;
}

QColor ShadeColor(const QColor& color, double factor)
{
    auto shade = [factor](int v) { return int(std::clamp(std::nearbyint(v * factor), 0.0, 255.0)); };
    return QColor(shade(color.red()), shade(color.green()), shade(color.blue()));
}

bool IsLightColor(const QColor& color)
{
    return std::nearbyint(0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) > 127;
}

// --- one bar -----------------------------------------------------------------

TAnimatedBar::TAnimatedBar(QWidget* parent) : QWidget(parent) {}

void TAnimatedBar::SetColor(const QColor& value)
{
    m_color = value;
    update();
}

void TAnimatedBar::SetBackColor(const QColor& value)
{
    m_backColor = value;
    update();
}

void TAnimatedBar::SetMax(uint64_t value)
{
    m_max = value;
    update();
}

void TAnimatedBar::SetValue(uint64_t value)
{
    m_value = value;
    update();
}

void TAnimatedBar::paintEvent(QPaintEvent*)
{
    const int h = height();
    const TAnimatedBarLevel level = AnimatedBarLevel(h, m_value, m_max);
    if (m_max == 0 || level.Level == 0)
        return;
    // The shading follows the graph's background colour.
    const bool light = IsLightColor(m_backColor);
    const int n = level.Segments;
    const int w = width() - 2;
    QPainter p(this);
    for (int i = 0; i < n; ++i)
        p.fillRect(QRect(1, h - kMargin - kPitch * i, w, kSegment), ShadeColor(m_color, AnimatedBarFactor(i, n, light)));
    if (level.Partial > 0) {
        const double factor = n == 0 ? 1.0 : light ? 0.5 : 1.0;
        // The row just below the place segment n would take, so the partial one grows upwards from
        // there. With h 110 and 7 segments this is 56, and 4 partial rows fill 52 to 55.
        const int bottom = h - kSegment - kPitch * n;
        p.fillRect(QRect(1, bottom - level.Partial, w, level.Partial), ShadeColor(m_color, factor));
    }
}

// --- the animation -----------------------------------------------------------

void TProgressBarMover::SetTarget(int64_t value)
{
    Current = Target;
    Target = value;
}

void TProgressBarMover::Step()
{
    // An idle mover does not count, so after a finished animation Counter rests on a multiple of
    // Steps and the next one begins at its first fraction.
    if (Current == Target || !OnValue)
        return;
    ++Counter;
    const int steps = std::max(Steps, 1);
    // With 5 steps x runs through 0.2, 0.4, 0.6, 0.8 and then 0, which marks the end of the cycle.
    // The target is then handed over exactly, without interpolation.
    const double x = double(Counter % steps) / steps;
    if (std::fabs(x) <= 1e-12) {
        Current = Target;
        OnValue(this, Target);
        return;
    }
    // Every value is interpolated from where the animation started.
    OnValue(this, Current + int64_t(std::nearbyint(double(Target - Current) * x)));
}

// --- the panel ---------------------------------------------------------------

TBarPanel::TBarPanel(QWidget* parent) : QWidget(parent)
{
    // The movers advance even while the panel is hidden or has no bars; only the hand-over is
    // skipped. Negative values become 0 first, since the cast would turn them into huge ones.
    m_inMover.OnValue = [this](TProgressBarMover*, int64_t value) {
        if (isVisible() && m_inBar)
            m_inBar->SetValue(uint64_t(std::max<int64_t>(value, 0)));
    };
    m_outMover.OnValue = [this](TProgressBarMover*, int64_t value) {
        if (isVisible() && m_outBar)
            m_outBar->SetValue(uint64_t(std::max<int64_t>(value, 0)));
    };
    // 1000 ms over 5 steps gives 200 ms. The interval is read only here and drives both movers, so
    // changing a mover's Interval later does not change the timer.
    m_timer.setInterval(std::max(m_inMover.Interval / std::max(m_inMover.Steps, 1), 1));
    connect(&m_timer, &QTimer::timeout, this, &TBarPanel::StepMovers);
    m_timer.start();
}

TBarPanel::~TBarPanel()
{
    m_timer.stop();
}

void TBarPanel::CreateBars()
{
    if (m_inBar)
        return;
    // The width is fixed here, and a later resize moves the bars without widening them. A panel 40
    // wide gets two bars of 18 with 4 pixels between them.
    m_barWidth = std::max(width() / 2 - 2, 0);
    m_inBar = new TAnimatedBar(this);
    m_outBar = new TAnimatedBar(this);
    // The panel's setters only store their values until the bars exist; this hands over what was
    // set before.
    m_inBar->SetColor(m_inColor);
    m_outBar->SetColor(m_outColor);
    m_inBar->SetBackColor(m_backColor);
    m_outBar->SetBackColor(m_backColor);
    m_inBar->SetMax(m_maxIn);
    m_outBar->SetMax(m_maxOut);
    PlaceBars();
    // Qt keeps a child added to an already visible parent hidden until it is shown.
    m_inBar->show();
    m_outBar->show();
}

void TBarPanel::PlaceBars()
{
    // Resize events can arrive before CreateBars has run.
    if (!m_inBar)
        return;
    // Received at the left edge, sent at the right, both the panel's full height.
    m_inBar->setGeometry(0, 0, m_barWidth, height());
    m_outBar->setGeometry(width() - m_barWidth, 0, m_barWidth, height());
}

void TBarPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceBars();
}

void TBarPanel::SetMaxIn(uint64_t value)
{
    if (value == m_maxIn)
        return;
    m_maxIn = value;
    if (m_inBar)
        m_inBar->SetMax(value);
}

void TBarPanel::SetMaxOut(uint64_t value)
{
    if (value == m_maxOut)
        return;
    m_maxOut = value;
    if (m_outBar)
        m_outBar->SetMax(value);
}

void TBarPanel::SetRateIn(uint64_t value)
{
    // The movers work with signed differences, so a rate beyond INT64_MAX is capped instead of
    // turning negative. The bar itself changes at the next timer step.
    m_inMover.SetTarget(int64_t(std::min<uint64_t>(value, uint64_t(INT64_MAX))));
}

void TBarPanel::SetRateOut(uint64_t value)
{
    m_outMover.SetTarget(int64_t(std::min<uint64_t>(value, uint64_t(INT64_MAX))));
}

void TBarPanel::SetInColor(const QColor& value)
{
    m_inColor = value;
    if (m_inBar)
        m_inBar->SetColor(value);
}

void TBarPanel::SetOutColor(const QColor& value)
{
    m_outColor = value;
    if (m_outBar)
        m_outBar->SetColor(value);
}

void TBarPanel::SetBackColor(const QColor& value)
{
    m_backColor = value;
    // Both bars are created together, so one check covers both.
    if (m_inBar) {
        m_inBar->SetBackColor(value);
        m_outBar->SetBackColor(value);
    }
    update();
}

void TBarPanel::SetGradientColor(const QColor& value)
{
    m_gradientColor = value;
    update();
}

void TBarPanel::SetGradient(bool value)
{
    m_gradient = value;
    update();
}

void TBarPanel::StepMovers()
{
    m_inMover.Step();
    m_outMover.Step();
}

void TBarPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (m_gradient) {
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, m_gradientColor);
        g.setColorAt(1, m_backColor);
        p.fillRect(rect(), g);
    } else {
        p.fillRect(rect(), m_backColor);
    }
}

}  // namespace quellix
