// The tray popup: its lines, painting, size, placement and lifetime; see
// tray_click_popup.h.
#include "gui/tray_click_popup.h"

#include "core/formatter.h"
#include "general/guard.h"
#include "general/log.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <algorithm>

namespace quellix {

namespace {

const QString kDown = QStringLiteral("\u25BC");
const QString kUp = QStringLiteral("\u25B2");
const QString kSum = QStringLiteral("\u2211");

// Each popup adds itself on construction and nothing takes it off on destruction: the QPointer
// turns null by itself, and OpenTrayPopups drops the null entries. Being a function-local static,
// the list is built at its first use.
QList<QPointer<TfmTrayClickPopup>>& Popups()
{
    static QList<QPointer<TfmTrayClickPopup>> popups;
    return popups;
}

// The popup's sizes are given at 96 dpi.
int Scaled(int pixels, const QWidget* widget)
{
    const QScreen* screen = widget->screen();
    // At 144 dpi, 10 pixels become 15. A widget without a screen keeps the sizes as given.
    const double dpi = screen ? screen->logicalDotsPerInch() : 96.0;
    return qRound(pixels * dpi / 96.0);
}

// Which direction a line of the pair (a, b) carries: +1 download, -1 upload, 0 none.
int Direction(int index, int a, int b, uint8_t displayOrder)
{
    // With order 0 line a is the download and line b the upload; order 1 swaps them. Any other
    // order counts as 0, since the test below is for 1 alone.
    if (index != a && index != b)
        return 0;
    const bool first = index == a;
    return (displayOrder == 1) != first ? 1 : -1;
}

// Sets the text and colour only and leaves Separator to the caller. The direction must not be 0,
// which would be taken for an upload.
void DirectionLine(int direction, uint64_t in, uint64_t out, bool rate, const TPopupLook& look, TLineInfo& line)
{
    const TFormatter& f = Formatter();
    const uint64_t value = direction > 0 ? in : out;
    const QString& prefix = direction > 0 ? kDown : kUp;
    line.Text = rate ? f.FormatRate(value, prefix) : f.FormatVolume(value, prefix);
    line.Color = direction > 0 ? look.Recv : look.Send;
}

}  // namespace

// --- the lines -------------------------------------------------------------------------

int PopupLineCount(int kind)
{
    // The 9 are three applications of three lines each: the name and two rates. An unknown kind
    // has no lines, so such a popup shows its title alone.
    switch (kind) {
    case pkRates: return 2;
    case pkSession: return 4;
    case pkToday:
    case pkThisWeek:
    case pkThisMonth: return 3;
    case pkApplications: return 9;
    default: return 0;
    }
}

void GetPopupLine(int kind, const TPopupFigures& fig, uint8_t displayOrder, const TPopupLook& look, int index,
                  TLineInfo& line)
{
    // Starts from an empty line, so an index with nothing to show leaves a blank one rather than
    // an earlier text.
    line = TLineInfo();
    const TFormatter& f = Formatter();
    switch (kind) {
    case pkRates:
        if (const int d = Direction(index, 0, 1, displayOrder))
            DirectionLine(d, fig.RateIn, fig.RateOut, true, look, line);
        break;
    case pkSession:
        if (const int d = Direction(index, 0, 1, displayOrder)) {
            DirectionLine(d, fig.SessionIn, fig.SessionOut, false, look, line);
        } else if (index == 2) {
            line.Text = f.FormatVolume(fig.SessionIn + fig.SessionOut, kSum);
            line.Color = look.Text;
        } else if (index == 3) {
            // The formatter is handed 32 bits: a negative duration shows as 0, and one too long
            // for the type stops at its maximum instead of wrapping.
            line.Text = f.FormatDuration(int32_t(std::clamp<int64_t>(fig.SessionSeconds, 0, INT32_MAX)));
            line.Color = look.Text;
        }
        break;
    case pkToday:
    case pkThisWeek:
    case pkThisMonth:
        if (const int d = Direction(index, 0, 1, displayOrder)) {
            DirectionLine(d, fig.PeriodIn, fig.PeriodOut, false, look, line);
        } else if (index == 2) {
            line.Text = f.FormatVolume(fig.PeriodIn + fig.PeriodOut, kSum);
            line.Color = look.Text;
        }
        break;
    case pkApplications: {
        const int app = index / 3;
        if (app >= fig.Apps.size())
            break;
        const TPopupAppRate& rate = fig.Apps.at(app);
        const int role = index % 3;
        if (role == 0) {
            line.Text = rate.Name;
            line.Color = look.Text;
        } else {
            DirectionLine(Direction(role, 1, 2, displayOrder), rate.RateIn, rate.RateOut, true, look, line);
        }
        // The rule closes each group, at indexes 2, 5 and 8; PaintTo leaves out the one after the
        // last line.
        line.Separator = role == 2;
        break;
    }
    default: break;
    }
}

// Values 0 to 4 are the kinds themselves, so the order of TPopupKind must not change; 5 to 9 open
// no popup.
int PopupKindOfClick(uint8_t trayClick)
{
    if (trayClick <= 4)
        return trayClick;
    return trayClick == 10 ? pkApplications : -1;
}

// Hover values are one higher than the kinds because 0 means none: 3 gives kind 2, pkToday.
int PopupKindOfHover(uint8_t trayHover, uint8_t trackMode)
{
    if (trayHover >= 1 && trayHover <= 5)
        return trayHover - 1;
    if (trayHover == 6 && trackMode == 1)
        return pkApplications;
    return -1;
}

TTrayPopupServices::~TTrayPopupServices() = default;

// --- the painting control ------------------------------------------------------------------

TPopupInfo::TPopupInfo(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PopupInfo"));
    // Qt no longer erases the background before a paint, so PaintTo has to fill the whole
    // rectangle itself, or old pixels would stay.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QFont TPopupInfo::TitleFont() const
{
    QFont font = LineFont();
    font.setBold(true);
    return font;
}

QFont TPopupInfo::LineFont() const
{
    QFont font = this->font();
    if (!Look.FontName.isEmpty())
        font.setFamily(Look.FontName);
    // The floor of 6 also keeps out zero and negative sizes, which QFont refuses.
    font.setPixelSize(std::max(6, Look.FontPixels));
    return font;
}

// Takes the context once and hands it to each line, so that all lines of one refresh show figures
// of the same moment. Without a line source the lines stay as they are. The number of lines is
// never changed here; the owner sets it beforehand.
void TPopupInfo::Refresh()
{
    if (!OnGetLine)
        return;
    std::any context;
    if (OnGetContext)
        context = OnGetContext();
    for (int i = 0; i < int(Lines.size()); ++i) {
        TLineInfo& line = Lines[size_t(i)];
        line = TLineInfo();
        OnGetLine(this, context, i, line);
    }
    update();
}

QSize TPopupInfo::sizeHint() const
{
    // Line texts do not widen the popup: its width follows the title only.
    const QFontMetrics title(TitleFont());
    const QFontMetrics lines(LineFont());
    int width = title.horizontalAdvance(Title) + Scaled(20, this);
    int height = title.height();
    for (size_t i = 0; i < Lines.size(); ++i)
        height += lines.boundingRect(QStringLiteral("W")).height();
    height += Scaled(20, this);
    // At 96 dpi a title 150 pixels wide asks for 170 and gets the minimum of 200; one of 230 gets
    // 250.
    width = std::max(width, Scaled(200, this));
    return QSize(width, height);
}

void TPopupInfo::PaintTo(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    const QRect all = rect();
    if (Look.EnableGradient) {
        QLinearGradient gradient(all.topLeft(), all.bottomLeft());
        gradient.setColorAt(0, Look.Gradient);
        gradient.setColorAt(1, Look.Back);
        painter.fillRect(all, gradient);
    } else {
        painter.fillRect(all, Look.Back);
    }
    painter.setPen(Look.Text);
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline reaches one pixel past the width and height given, so without the -1 the
    // right and bottom edges would fall outside the widget.
    painter.drawRect(all.adjusted(0, 0, -1, -1));

    const int inset = Scaled(10, this);
    QRect area = all.adjusted(inset, inset, -inset, -inset);
    painter.setFont(TitleFont());
    const QFontMetrics title(painter.font());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Title);
    // The top of the area serves as the cursor: it moves down by the height of each text drawn,
    // and the next text starts there.
    area.setTop(area.top() + title.height());
    painter.setFont(LineFont());
    const QFontMetrics metrics(painter.font());
    for (size_t i = 0; i < Lines.size(); ++i) {
        const TLineInfo& line = Lines[i];
        painter.setPen(line.Color.isValid() ? line.Color : Look.Text);
        painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line.Text);
        area.setTop(area.top() + metrics.height());
        // The area has already moved on, so the rule runs along the top edge of the next line.
        if (line.Separator && i + 1 < Lines.size()) {
            painter.setPen(Look.Text);
            painter.drawLine(area.left(), area.top(), area.right(), area.top());
        }
    }
}

// Goes through the same PaintTo as the screen, so the picture needs no visible window. The image
// starts transparent because a new QImage holds undefined pixels.
QImage TPopupInfo::Render() const
{
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PaintTo(painter);
    return image;
}

void TPopupInfo::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Guard(lcGui, "painting the tray popup", [&] { PaintTo(painter); });
}

void TPopupInfo::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // Any click on the content closes the whole popup. The window deletes itself on closing, but
    // Qt defers that to the event loop, so this handler can still return through its own widget.
    if (QWidget* form = window())
        form->close();
}

// --- the window -------------------------------------------------------------------------------

TfmTrayClickPopup::TfmTrayClickPopup(int kind, bool hover, std::shared_ptr<TTrayPopupServices> services)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_kind(kind),
      m_hover(hover),
      m_services(std::move(services)),
      m_info(new TPopupInfo(this))
{
    setObjectName(QStringLiteral("fmTrayClickPopup"));
    // Nobody has to delete the window: closing it does, whether by a click or by the last tick.
    // Pointers kept elsewhere must therefore be able to turn null.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    Popups() << this;
    // Refresh fills only the lines that exist, so their number has to be set before the window is
    // first shown.
    m_info->Lines.resize(size_t(PopupLineCount(kind)));
    m_info->OnGetContext = [this]() -> std::any { return m_services->Figures(m_kind); };
    m_info->OnGetLine = [this](TPopupInfo*, const std::any& context, int index, TLineInfo& line) {
        // The pointer form of any_cast answers null for an empty or foreign context instead of
        // throwing; the line then stays blank.
        const auto* figures = std::any_cast<TPopupFigures>(&context);
        if (figures)
            GetPopupLine(m_kind, *figures, m_services->DisplayOrder(), m_info->Look, index, line);
    };
    m_info->Look = m_services->Look();
    Retranslate();
}

void TfmTrayClickPopup::Retranslate()
{
    m_info->Title = m_services->Title(m_kind, m_hover);
    m_info->update();
}

void TfmTrayClickPopup::Tick()
{
    // Ticks 1 to 10 refresh and the 11th closes, hence about ten seconds at one tick a second.
    if (++m_ticks > kShownTicks) {
        close();
        return;
    }
    // The title too: a language switch reaches the popup within a second.
    m_info->Title = m_services->Title(m_kind, m_hover);
    // The look comes before Refresh, because the lines take their colours from it as they are
    // filled.
    m_info->Look = m_services->Look();
    m_info->Refresh();
}

void TfmTrayClickPopup::Place()
{
    // The hint depends on the title, the look and the number of lines, so all three must be set
    // before this call.
    const QSize size = m_info->sizeHint();
    resize(size);
    // There is no layout, so the content has to be fitted to the resized window by hand.
    m_info->setGeometry(rect());
    const QPoint cursor = m_services->Cursor();
    const std::optional<QRect> icon = m_services->IconGeometry();
    const QList<TScreenPanels> screens = m_services->Panels();
    // The icon's centre decides which screen is used; the cursor stands in when the tray reports
    // no geometry or an invalid one.
    const QPoint anchor = icon && icon->isValid() ? icon->center() : cursor;
    const int index = ScreenAt(screens, anchor);
    // When no screen is found for the anchor, the popup's top left corner goes right onto it.
    move(index < 0 ? anchor : PlaceAgainstPanel(size, screens.at(index), icon, cursor));
}

void TfmTrayClickPopup::showEvent(QShowEvent* event)
{
    // Qt sends this event just before the window appears, so the first picture already has its
    // figures and its final place.
    Guard(lcGui, "refreshing the tray popup", [this] { m_info->Refresh(); });
    Guard(lcGui, "placing the tray popup", [this] { Place(); });
    QWidget::showEvent(event);
}

void TfmTrayClickPopup::changeEvent(QEvent* event)
{
    // Takes the new title at once instead of waiting for the next tick.
    if (event->type() == QEvent::LanguageChange)
        Guard(lcGui, "translating the tray popup", [this] { Retranslate(); });
    QWidget::changeEvent(event);
}

QList<TfmTrayClickPopup*> OpenTrayPopups()
{
    QList<TfmTrayClickPopup*> open;
    // Removing the null entries first is what allows the loop below to use each pointer unchecked.
    Popups().removeIf([](const QPointer<TfmTrayClickPopup>& p) { return p.isNull(); });
    // A popup built but not yet shown counts as open, since nobody has set its visibility so far.
    // One that was closed and only waits for its deletion does not.
    for (const auto& p : Popups())
        if (p->isVisible() || !p->testAttribute(Qt::WA_WState_ExplicitShowHide))
            open << p.data();
    return open;
}

}  // namespace quellix
