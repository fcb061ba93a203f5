// The taskbar mini window; see taskbar_form.h. The layout, the grip and the drag are
// pure functions; the widget paints what they answer into one picture it keeps.
#include "gui/taskbar_form.h"

#include "core/colors.h"
#include "core/settings.h"
#include "gui/controls/histogram.h"
#include "gui/controls/qt_colors.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace quellix {

TTaskbarServices::~TTaskbarServices() = default;

namespace {

// The histogram's overrides in this window: no minute ticks, a fainter grid, no base
// line, no legend and no background (the window paints its own).
constexpr int kGridOpacity = 150;
// The grip's highlight keeps this margin inside its strip.
constexpr int kGripInset = 2;

// Pixels with alpha 0 keep alpha 1, so a compositor never treats the window's empty
// parts as holes, whatever it does with fully transparent pixels.
void KeepOpaqueToInput(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) == 0)
                line[x] = qRgba(0, 0, 0, 1);
    }
}

}  // namespace

// --- the arithmetic -------------------------------------------------------------------

int TaskbarTextBand(int textExtent)
{
    const int extent = std::max(0, textExtent);
    return 10 * ((extent + 9) / 10) + 20;
}

TTaskbarLayout TaskbarFormLayout(QSize client, bool vertical, uint8_t anchor, bool showRates, int textExtent)
{
    const int w = std::max(0, client.width());
    const int h = std::max(0, client.height());
    TTaskbarLayout l;
    QRect t(0, 0, w, h);
    l.Graph = QRect(0, 0, w, h);
    if (showRates) {
        const int band = TaskbarTextBand(textExtent);
        if (vertical) {
            t.setHeight(band);
            l.Graph.setTop(band);
        } else {
            t.setWidth(band);
            l.Graph.setLeft(band);
        }
    }
    // The halves: the upper ends at the band's middle (rounded down), the lower
    // starts as far above the band's end.
    const int half = t.height() / 2;
    l.Upper = QRect(t.left(), t.top(), t.width(), half);
    l.Lower = QRect(t.left(), t.top() + t.height() - half, t.width(), half);
    if (vertical) {
        l.Grip = QRect(0, 0, w, TfmTaskbar::kGripSize);
        l.Upper.translate(0, TfmTaskbar::kGripSize);
        l.Lower.translate(0, TfmTaskbar::kGripSize);
        // The graph never lies under the grip (a window without rates).
        l.Graph.setTop(std::max(l.Graph.top(), TfmTaskbar::kGripSize));
    } else if (anchor == 2) {
        l.Grip = QRect(0, 0, TfmTaskbar::kGripSize, h);
        l.Upper.setLeft(l.Upper.left() + TfmTaskbar::kGripSize);
        l.Lower.setLeft(l.Lower.left() + TfmTaskbar::kGripSize);
        l.Graph.setLeft(std::max(l.Graph.left(), TfmTaskbar::kGripSize));
    } else if (anchor == 1) {
        l.Grip = QRect(w - TfmTaskbar::kGripSize, 0, TfmTaskbar::kGripSize, h);
        l.Graph.setRight(l.Graph.right() - TfmTaskbar::kGripSize);
    }
    l.Text = showRates ? t : QRect();
    return l;
}

TTaskbarGrip TaskbarGripAt(bool vertical, uint8_t anchor, QPoint p, QSize client)
{
    if (!QRect(QPoint(0, 0), client).contains(p))
        return tgNone;
    if (vertical)
        return p.y() < TfmTaskbar::kGripSize ? tgTop : tgNone;
    if (anchor == 2)
        return p.x() < TfmTaskbar::kGripSize ? tgLeft : tgNone;
    if (anchor == 1)
        return p.x() > client.width() - TfmTaskbar::kGripSize ? tgRight : tgNone;
    return tgNone;
}

bool TaskbarGraphVisible(bool vertical, const QRect& graph)
{
    return vertical ? graph.height() > 30 : graph.width() > 40;
}

bool TaskbarShowScale(bool showLabels, const QRect& graph)
{
    return showLabels && graph.width() > 140;
}

QSize TaskbarDragSize(TTaskbarGrip grip, QSize startSize, QPoint delta, QSize minimum)
{
    QSize s = startSize;
    switch (grip) {
    case tgLeft: s.setWidth(startSize.width() - delta.x()); break;
    case tgRight: s.setWidth(startSize.width() + delta.x()); break;
    case tgTop: s.setHeight(startSize.height() - delta.y()); break;
    case tgNone: break;
    }
    return s.expandedTo(minimum);
}

// --- the window -------------------------------------------------------------------------

TfmTaskbar::TfmTaskbar(bool vertical, bool translucent, std::shared_ptr<TTaskbarServices> services)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_services(std::move(services)),
      m_vertical(vertical),
      m_translucent(translucent)
{
    setObjectName(QStringLiteral("fmTaskbar"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setMouseTracking(true);
    setMinimumSize(kTaskbarMinimumSide, kTaskbarMinimumSide);
    resize(212, 44);
    m_histogram = new THistogram(this);
    m_histogram->hide();
    m_hoverTimer.setInterval(kHoverMs);
    connect(&m_hoverTimer, &QTimer::timeout, this, &TfmTaskbar::tmHoverTimerTimer);
    ApplySettings();
}

TfmTaskbar::~TfmTaskbar()
{
    // A popup opened for this window must not outlive it.
    if (m_popupShown)
        m_services->HoverClose();
}

void TfmTaskbar::ApplySettings()
{
    m_histogram->ApplyGraphSettings(m_services->Settings());
    m_histogram->SetTickInterval(0);
    m_histogram->SetGridOpacity(kGridOpacity);
    m_histogram->SetShowBaseline(false);
    m_histogram->SetShowLegend(false);
    m_histogram->SetDrawBackground(false);
    Invalidate();
}

void TfmTaskbar::Invalidate()
{
    // The bitmaps stay for the next picture.
    m_pictureValid = false;
    update();
}

void TfmTaskbar::UpdateTaskbar()
{
    if (m_graphVisible)
        m_histogram->SetSamples(m_services->HistoryIn(), m_services->HistoryOut());
    // Only a lit grip depends on the cursor, and asking for the cursor is a round trip
    // to the X server.
    if (m_onGrip && !rect().contains(mapFromGlobal(m_services->Cursor())))
        SetOnGrip(false);
    Render();
}

QImage TfmTaskbar::Render()
{
    if (RenderPicture())
        update();
    return m_picture;
}

void TfmTaskbar::SetFont()
{
    const TSettings& s = m_services->Settings();
    const QFont appFont = QApplication::font();
    if (m_fontKey.Valid && m_fontKey.AppFont == appFont && m_fontKey.Name == s.FontName
        && m_fontKey.Size == s.FontSize)
        return;
    m_fontKey = {true, appFont, s.FontName, s.FontSize};
    m_font = appFont;
    if (!s.FontName.isEmpty() && s.FontName.compare(QLatin1String("default"), Qt::CaseInsensitive) != 0)
        m_font.setFamily(s.FontName);
    if (s.FontSize > 0)
        m_font.setPointSize(s.FontSize);
    m_metrics = QFontMetrics(m_font);
    // The rates are measured again in the new font.
    m_measuredIn.clear();
    m_measuredOut.clear();
}

bool TfmTaskbar::RenderPicture()
{
    const TSettings& s = m_services->Settings();
    const QSize client = size();
    if (m_next.size() != client)
        m_next = QImage(client, QImage::Format_ARGB32_Premultiplied);
    m_next.fill(Qt::transparent);
    QPainter p(&m_next);

    const QString in = m_services->FormatRate(m_services->HistoryIn().GetAverage(), QStringLiteral("▼"));
    const QString out = m_services->FormatRate(m_services->HistoryOut().GetAverage(), QStringLiteral("▲"));
    SetFont();
    p.setFont(m_font);
    const QFontMetrics& metrics = m_metrics;
    if (!m_vertical && (in != m_measuredIn || out != m_measuredOut)) {
        m_measuredIn = in;
        m_measuredOut = out;
        m_ratesWidth = std::max(metrics.horizontalAdvance(out), metrics.horizontalAdvance(in));
    }
    const int extent = m_vertical ? 2 * metrics.height() : m_ratesWidth;
    const TTaskbarLayout l = TaskbarFormLayout(client, m_vertical, s.TaskAnchor, s.TaskShowRates, extent);

    // Without a compositor the window is opaque whatever the setting asks.
    if (!(s.Transparent && m_translucent)) {
        const QRect all(QPoint(0, 0), client);
        if (s.EnableGradient) {
            QLinearGradient gradient(0, 0, 0, client.height());
            gradient.setColorAt(0, ToQColor(s.GradientColor));
            gradient.setColorAt(1, ToQColor(s.BackColor));
            p.fillRect(all, gradient);
        } else {
            p.fillRect(all, ToQColor(s.BackColor));
        }
    }
    if (m_onGrip && !l.Grip.isEmpty())
        p.fillRect(l.Grip.adjusted(kGripInset, kGripInset, -kGripInset, -kGripInset),
                   ToQColor(BlendColors(s.RecvColor, s.SendColor, 50)));
    m_rateTexts.clear();
    if (s.TaskShowRates) {
        // DisplayOrder 0 puts the received rate first.
        const QRect inRect = s.DisplayOrder == 0 ? l.Upper : l.Lower;
        const QRect outRect = s.DisplayOrder == 0 ? l.Lower : l.Upper;
        const auto draw = [&](const QRect& r, const QString& text, TColor color) {
            p.setPen(ToQColor(color));
            m_rateTexts << DrawTextLeftCentred(p, r, metrics.elidedText(text, Qt::ElideRight, r.width()));
        };
        draw(outRect, out, s.SendColor);
        draw(inRect, in, s.RecvColor);
    }

    m_graphVisible = TaskbarGraphVisible(m_vertical, l.Graph);
    if (m_graphVisible && s.LineType != ltNumeric && s.TaskShowGraph && !l.Graph.isEmpty()) {
        m_histogram->SetShowScale(TaskbarShowScale(s.TaskShowLabels, l.Graph));
        m_histogram->setGeometry(l.Graph);
        // Without its own background the graph lies over what was painted, within its
        // room (its bitmaps are that size).
        m_histogram->PaintTo(p, l.Graph, 1.0);
    }
    p.end();
    if (m_translucent)
        KeepOpaqueToInput(m_next);
    // A picture of another size differs too.
    const bool changed = !m_pictureValid || m_next != m_picture;
    m_pictureValid = true;
    if (changed)
        m_picture.swap(m_next);
    return changed;
}

void TfmTaskbar::paintEvent(QPaintEvent*)
{
    if (!m_pictureValid || m_picture.size() != size())
        RenderPicture();
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, m_picture);
}

void TfmTaskbar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (OnResize)
        OnResize(this);
}

void TfmTaskbar::SetOnGrip(bool value)
{
    if (value == m_onGrip)
        return;
    m_onGrip = value;
    Invalidate();
}

void TfmTaskbar::StartHover()
{
    if (!m_hoverTimer.isActive() && m_services->Settings().TrayHover != 0)
        m_hoverTimer.start();
}

void TfmTaskbar::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    StartHover();
}

void TfmTaskbar::mouseMoveEvent(QMouseEvent* event)
{
    // Also where the window appeared under a resting cursor without an entry.
    StartHover();
    if (m_dragGrip != tgNone) {
        const QPoint delta = event->globalPosition().toPoint() - m_dragStart;
        resize(TaskbarDragSize(m_dragGrip, m_dragStartSize, delta, minimumSize()));
        return;
    }
    const TTaskbarGrip grip =
        TaskbarGripAt(m_vertical, m_services->Settings().TaskAnchor, event->position().toPoint(), size());
    SetOnGrip(grip != tgNone);
    if (grip == tgNone)
        unsetCursor();
    else
        setCursor(grip == tgTop ? Qt::SizeVerCursor : Qt::SizeHorCursor);
}

void TfmTaskbar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const TTaskbarGrip grip =
        TaskbarGripAt(m_vertical, m_services->Settings().TaskAnchor, event->position().toPoint(), size());
    if (grip == tgNone)
        return;
    m_dragGrip = grip;
    m_dragStart = event->globalPosition().toPoint();
    m_dragStartSize = size();
    SetOnGrip(true);
}

void TfmTaskbar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (m_dragGrip != tgNone) {
        m_dragGrip = tgNone;
        // The drag is over: the element keeps the size.
        if (OnResize)
            OnResize(nullptr);
        return;
    }
    if (rect().contains(event->position().toPoint()))
        FormClick();
}

void TfmTaskbar::contextMenuEvent(QContextMenuEvent* event)
{
    m_clicked = true;
    event->accept();
    m_services->ContextMenu(event->globalPos());
}

void TfmTaskbar::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (m_dragGrip == tgNone)
        SetOnGrip(false);
}

void TfmTaskbar::FormClick()
{
    m_clicked = true;
    m_services->Click();
}

void TfmTaskbar::tmHoverTimerTimer()
{
    if (m_services->Settings().TrayHover == 0) {
        m_hoverTimer.stop();
        return;
    }
    const QPoint cursor = m_services->Cursor();
    const bool inside = rect().contains(mapFromGlobal(cursor));
    if (inside) {
        if (m_clicked)
            return;
        // The cursor must rest for one tick.
        if (cursor != m_lastCursorPos) {
            m_lastCursorPos = cursor;
            return;
        }
        if (!m_popupShown && !m_onGrip) {
            m_popupShown = true;
            m_services->HoverOpen();
        }
        return;
    }
    m_clicked = false;
    if (m_popupShown) {
        m_popupShown = false;
        m_services->HoverClose();
    }
    // Nothing more to watch until the cursor comes back.
    m_hoverTimer.stop();
}

}  // namespace quellix
