// The small borderless window the tray icon's click or hover opens: a bold title
// and a few coloured lines (rates, the session, a period's usage or the busiest
// applications), refreshed every second and closed after about ten. The window
// paints what its line source fills in; the figures come from the owner through
// TTrayPopupServices, so tests give fixed ones. Where it goes on the screen is the
// panel model's (gui/panels.h).
#pragma once

#include "core/common.h"
#include "gui/panels.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QImage;

namespace quellix {

struct TLineInfo {
    QString Text;
    // Invalid: the text colour.
    QColor Color;
    // A rule below this line (never below the last).
    bool Separator = false;
};

// The colours and font the popup paints with (from the settings).
struct TPopupLook {
    QColor Back = Qt::white;
    QColor Gradient = Qt::white;
    bool EnableGradient = false;
    QColor Text = Qt::black;
    QColor Recv = QColor(0, 0, 128);
    QColor Send = QColor(0, 128, 0);
    QString FontName;
    // Character height in pixels.
    int FontPixels = 12;
};

class TPopupInfo : public QWidget {
    Q_OBJECT
public:
    explicit TPopupInfo(QWidget* parent = nullptr);

    QString Title;
    std::vector<TLineInfo> Lines;
    TPopupLook Look;
    // Fills one line; `context` is what OnGetContext gave for this refresh.
    std::function<void(TPopupInfo* sender, const std::any& context, int index, TLineInfo& line)> OnGetLine;
    // One context per refresh (the applications popup's rate list), dropped after it.
    std::function<std::any()> OnGetContext;

    void Refresh();
    QSize sizeHint() const override;
    // The popup's picture at its size, as it paints.
    QImage Render() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void PaintTo(QPainter& painter) const;
    QFont TitleFont() const;
    QFont LineFont() const;
};

// What the popup's lines show, for one refresh.
struct TPopupAppRate {
    QString Name;
    uint64_t RateIn = 0;
    uint64_t RateOut = 0;
};
struct TPopupFigures {
    uint64_t RateIn = 0;
    uint64_t RateOut = 0;
    uint64_t SessionIn = 0;
    uint64_t SessionOut = 0;
    int64_t SessionSeconds = 0;
    uint64_t PeriodIn = 0;
    uint64_t PeriodOut = 0;
    QList<TPopupAppRate> Apps;  // busiest first
};

// The popup kinds (TrayClick 0..4 and 10, TrayHover 1..6 map to these).
enum TPopupKind : int { pkRates = 0, pkSession = 1, pkToday = 2, pkThisWeek = 3, pkThisMonth = 4, pkApplications = 5 };

// How many lines a kind shows.
int PopupLineCount(int kind);
// One line of a kind: its text and colour by the display order (0: download first).
void GetPopupLine(int kind, const TPopupFigures& figures, uint8_t displayOrder, const TPopupLook& look, int index,
                  TLineInfo& line);
// The kind a TrayClick value opens, -1 for an action that is not a popup.
int PopupKindOfClick(uint8_t trayClick);
// The kind a TrayHover value opens, -1 for none (6 only while tracking applications).
int PopupKindOfHover(uint8_t trayHover, uint8_t trackMode);

class TTrayPopupServices {
public:
    virtual ~TTrayPopupServices();
    virtual TPopupFigures Figures(int kind) = 0;
    // The translated title of a kind (the click's or the hover's wording).
    virtual QString Title(int kind, bool hover) = 0;
    virtual TPopupLook Look() = 0;
    virtual uint8_t DisplayOrder() = 0;
    // The screens' panels, and the tray icon's geometry when the tray reports it.
    virtual QList<TScreenPanels> Panels() = 0;
    virtual std::optional<QRect> IconGeometry() = 0;
    virtual QPoint Cursor() = 0;
};

// The program's services over the registry, the database and the settings.
std::unique_ptr<TTrayPopupServices> CreateTrayPopupServices(std::function<std::optional<QRect>()> iconGeometry);

class TfmTrayClickPopup : public QWidget {
    Q_OBJECT
public:
    // Closes on the tick after this many.
    static constexpr int kShownTicks = 10;

    TfmTrayClickPopup(int kind, bool hover, std::shared_ptr<TTrayPopupServices> services);

    // Opened by hovering rather than by a click.
    bool Hover() const { return m_hover; }
    int Ticks() const { return m_ticks; }
    TPopupInfo* PopupInfo() const { return m_info; }
    // The per-second update: closes after kShownTicks, else refreshes.
    void Tick();
    // Takes the title again in the current language.
    void Retranslate();
    // Sizes to the content and places against the panel.
    void Place();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int m_kind;
    bool m_hover;
    int m_ticks = 0;
    std::shared_ptr<TTrayPopupServices> m_services;
    TPopupInfo* m_info;
};

// The open popups, oldest first.
QList<TfmTrayClickPopup*> OpenTrayPopups();

}  // namespace quellix
