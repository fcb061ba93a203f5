// The taskbar mini window: the current received and sent rates as two lines in a
// text band, a live graph beside them (below them on a vertical panel) and a grip
// edge that the user drags to widen or narrow it. Clicks, the context menu and a
// resting cursor are handed to the main form, so that it behaves like the tray
// icon. Where it sits is the taskbar element's (gui/taskbar.h); the figures and the
// settings come through TTaskbarServices. With a compositing manager and the
// setting Transparent, only text and graph are painted (per-pixel alpha); without
// one the window is painted opaque with the same layout.
#pragma once

#include "core/rate_history.h"
#include "smarttree/drawn_text.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

namespace quellix {

// The shortest side the mini window takes, in pixels.
inline constexpr int kTaskbarMinimumSide = 20;

class THistogram;
class TSettings;
class TMultimonTray;

// What the mini window and its element use of the program.
class TTaskbarServices {
public:
    virtual ~TTaskbarServices();
    virtual TSettings& Settings() = 0;
    virtual void SaveSettings() = 0;
    virtual const TRateHistory& HistoryIn() = 0;
    virtual const TRateHistory& HistoryOut() = 0;
    virtual QString FormatRate(uint64_t bytesPerSecond, const QString& prefix) = 0;
    // A compositing manager shows per-pixel alpha now.
    virtual bool Compositing() = 0;
    virtual QPoint Cursor() = 0;
    virtual TMultimonTray& Taskbars() = 0;
    // The main form's answers: the tray icon's click, its menu at a point, the hover
    // popup's opening and closing.
    virtual void Click() = 0;
    virtual void ContextMenu(QPoint globalPos) = 0;
    virtual void HoverOpen() = 0;
    virtual void HoverClose() = 0;
};

// The grip edge under a point.
enum TTaskbarGrip : uint8_t { tgNone, tgLeft, tgRight, tgTop };

// Width (or height) of the text band for the larger text extent: whole tens plus 20.
int TaskbarTextBand(int textExtent);

// The parts of the window (client coordinates; QRect's inclusive edges).
struct TTaskbarLayout {
    QRect Text;   // the text band (empty without rates)
    QRect Upper;  // the band's halves, where the two rates go
    QRect Lower;
    QRect Graph;
    QRect Grip;   // empty where there is none (a horizontal window without anchor)
};
// anchor: TSettings::TaskAnchor (1 left: grip on the right; 2 right: grip on the
// left); textExtent: the larger text width (horizontal) or both texts' height
// (vertical).
TTaskbarLayout TaskbarFormLayout(QSize client, bool vertical, uint8_t anchor, bool showRates, int textExtent);

// The grip edge at client point p: the top 10 pixels of a vertical window, the left
// 10 with anchor 2, the right 10 with anchor 1.
TTaskbarGrip TaskbarGripAt(bool vertical, uint8_t anchor, QPoint p, QSize client);

// There is room for the graph: more than 30 pixels high (vertical) or 40 wide.
bool TaskbarGraphVisible(bool vertical, const QRect& graph);
// The scale labels show only with the setting and a graph wider than 140 pixels.
bool TaskbarShowScale(bool showLabels, const QRect& graph);

// The size after dragging `grip` by delta from startSize; never below the minimum.
QSize TaskbarDragSize(TTaskbarGrip grip, QSize startSize, QPoint delta, QSize minimum);

class TfmTaskbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGripSize = 10;
    static constexpr int kHoverMs = 250;

    // translucent: painted with per-pixel alpha (decided once: a native window takes
    // it only before it is first shown).
    TfmTaskbar(bool vertical, bool translucent, std::shared_ptr<TTaskbarServices> services);
    ~TfmTaskbar() override;

    // Any resize, and with sender null the end of the user's drag (the element
    // saves the size then).
    std::function<void(TfmTaskbar* sender)> OnResize;

    bool Vertical() const { return m_vertical; }
    bool Translucent() const { return m_translucent; }
    bool OnGrip() const { return m_onGrip; }
    bool GraphVisible() const { return m_graphVisible; }
    bool Clicked() const { return m_clicked; }
    THistogram* Histogram() const { return m_histogram; }

    // The histogram takes the graph settings with this window's overrides; repaints.
    void ApplySettings();
    // The per-second update of the main form's tick; repaints only when the picture
    // changed (an idle network gives the same picture second after second).
    void UpdateTaskbar();
    // Draws the window's picture for the current figures and settings, and answers it
    // as the screen gets it (alpha premultiplied); a picture that changed is repainted.
    QImage Render();
    // The hover timer's step (public for tests). The timer runs only from the cursor's
    // entry until it has left the window and an open popup is closed.
    void tmHoverTimerTimer();
    QTimer& HoverTimer() { return m_hoverTimer; }

    // --- The tests' view: what the program itself never calls ---
    // The rates as the last Render drew them (none without rates).
    const TDrawnTexts& RateTexts() const { return m_rateTexts; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void SetOnGrip(bool value);
    void FormClick();
    void StartHover();
    // Something the picture shows changed: the next paint renders it anew.
    void Invalidate();
    // Draws the picture; true when its pixels differ from those shown, which it then
    // replaces.
    bool RenderPicture();
    // The rates' font for the settings and the program's font, and the metrics taken
    // with it, again only when one of those changed.
    void SetFont();

    std::shared_ptr<TTaskbarServices> m_services;
    bool m_vertical;
    bool m_translucent;
    bool m_onGrip = false;
    bool m_graphVisible = false;
    bool m_popupShown = false;
    bool m_clicked = false;
    QPoint m_lastCursorPos;
    THistogram* m_histogram = nullptr;  // hidden child; paints into our picture
    QTimer m_hoverTimer;
    // The picture shown, and the bitmap the next one is drawn into: a tick whose
    // picture is the same repaints nothing, one that differs swaps the two. Both are
    // kept from tick to tick and made anew only for a new size.
    QImage m_picture;
    QImage m_next;
    bool m_pictureValid = false;
    // What the font was made for, the font, and what was measured with it.
    struct {
        bool Valid = false;
        QFont AppFont;
        QString Name;
        int Size = 0;
    } m_fontKey;
    QFont m_font;
    QFontMetrics m_metrics{QFont()};
    // The larger rate's width, for the texts it was measured on.
    QString m_measuredIn;
    QString m_measuredOut;
    int m_ratesWidth = 0;
    TDrawnTexts m_rateTexts;
    // The drag of the grip: its edge, where it began and the size then.
    TTaskbarGrip m_dragGrip = tgNone;
    QPoint m_dragStart;
    QSize m_dragStartSize;
};

}  // namespace quellix
