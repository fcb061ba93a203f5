// The animated usage bars at the right edge of a graph window: two level meters of
// stacked, shaded segments (received left, sent right) whose levels glide to each
// new rate in five steps over a second. One timer on the main thread steps both
// animations; no thread is involved, since a step only sets a value and repaints.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace quellix {

// Geometry of one bar's drawing, in pixels of a bar height pixels tall.
struct TAnimatedBarLevel {
    int Level = 0;    // filled height, 0 .. height - 10
    int Segments = 0; // whole 5-pixel segments (7 pixels with their gap)
    int Partial = 0;  // rows of the partial top segment, 0 when under 3 pixels are left
};
TAnimatedBarLevel AnimatedBarLevel(int height, uint64_t value, uint64_t max);

// Shade of segment i of n: from the bar colour at the bottom to half its intensity at
// the top on a light background, the other way round on a dark one.
double AnimatedBarFactor(int i, int n, bool lightBackground);
// The bar colour with each channel times factor, rounded and kept within 0 .. 255.
QColor ShadeColor(const QColor& color, double factor);
// A background is light when its luma, round(0.299 R + 0.587 G + 0.114 B), is above 127.
bool IsLightColor(const QColor& color);

// One level meter; draws nothing while Max is 0. Its segments shade by the graph's
// background colour, which the owner hands in with the other colours.
class TAnimatedBar : public QWidget {
    Q_OBJECT
public:
    explicit TAnimatedBar(QWidget* parent = nullptr);

    QColor Color() const { return m_color; }
    void SetColor(const QColor& value);
    QColor BackColor() const { return m_backColor; }
    void SetBackColor(const QColor& value);
    uint64_t Max() const { return m_max; }
    void SetMax(uint64_t value);
    uint64_t Value() const { return m_value; }
    void SetValue(uint64_t value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    QColor m_backColor = Qt::black;  // the settings' default background
    uint64_t m_max = 0;
    uint64_t m_value = 0;
};

// One bar's animation: each Step moves the shown value a fifth of the way from where
// the animation started to the target, reaching it on every fifth step.
class TProgressBarMover {
public:
    int32_t Interval = 1000;  // milliseconds per animation
    int32_t Steps = 5;        // steps per animation
    int64_t Current = 0;      // where the animation starts
    int64_t Target = 0;       // where it ends
    int32_t Counter = 0;      // steps made so far (never reset)
    std::function<void(TProgressBarMover*, int64_t)> OnValue;

    // The new target; the animation restarts from the previous one.
    void SetTarget(int64_t value);
    // One animation step (the panel's timer calls it every Interval / Steps ms).
    void Step();
};

// The panel holding both bars, painting the graph's background behind them.
class TBarPanel : public QWidget {
    Q_OBJECT
public:
    explicit TBarPanel(QWidget* parent = nullptr);
    ~TBarPanel() override;

    // Creates the two bars once the owner has sized the panel: each half the width
    // less 2 pixels, received at the left edge, sent at the right.
    void CreateBars();

    void SetMaxIn(uint64_t value);
    void SetMaxOut(uint64_t value);
    void SetRateIn(uint64_t value);
    void SetRateOut(uint64_t value);
    void SetInColor(const QColor& value);
    void SetOutColor(const QColor& value);
    // Painted behind the bars, and handed to them for their shading.
    void SetBackColor(const QColor& value);
    void SetGradientColor(const QColor& value);
    void SetGradient(bool value);

    TAnimatedBar* InBar() const { return m_inBar; }
    TAnimatedBar* OutBar() const { return m_outBar; }
    TProgressBarMover& InMover() { return m_inMover; }
    TProgressBarMover& OutMover() { return m_outMover; }
    // Runs one step of both animations, as the timer does.
    void StepMovers();
    bool Animating() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceBars();

    TProgressBarMover m_outMover;
    TProgressBarMover m_inMover;
    TAnimatedBar* m_outBar = nullptr;
    TAnimatedBar* m_inBar = nullptr;
    QColor m_backColor;
    QColor m_gradientColor;
    bool m_gradient = false;
    uint64_t m_maxIn = 0;
    uint64_t m_maxOut = 0;
    QColor m_outColor;
    QColor m_inColor;
    int m_barWidth = 0;
    QTimer m_timer;
};

}  // namespace quellix
