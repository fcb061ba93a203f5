// The notification-area icon over QSystemTrayIcon; see tray_icon.h.
#include "gui/controls/tray_icon.h"

#include "core/os_util.h"
#include "general/guard.h"
#include "general/log.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QWidget>
#include <algorithm>

namespace quellix {

namespace {

// Qt's XEmbed tray draws the icon in a top-level widget of this object name; hover is
// seen only there.
constexpr char kXEmbedTrayWidget[] = "QSystemTrayIconSys";

// An event handler of the owner must not throw into Qt.
template <typename Handler, typename... Args>
void CallHandler(const Handler& handler, const char* what, Args... args)
{
    if (handler)
        Guard(lcGui, what, [&] { handler(args...); });
}

}  // namespace

TCustomTrayIcon::TCustomTrayIcon(QObject* owner, QSize iconSize)
    : QObject(owner), m_iconSize(iconSize.isEmpty() ? GetOSUtil().GetSmallIconSize() : iconSize)
{
}

void TCustomTrayIcon::SetPopupMenu(QMenu* menu)
{
    m_popupMenu = menu;
}

void TCustomTrayIcon::SetIcon(const QIcon& icon)
{
    m_icon = icon;
    IconChanged();
}

void TCustomTrayIcon::SetIcon(const QImage& image)
{
    SetIcon(QIcon(QPixmap::fromImage(image)));
}

TTrayIcon::TTrayIcon(QObject* owner, QSize iconSize)
    : TCustomTrayIcon(owner, iconSize), m_tray(new QSystemTrayIcon(this))
{
    m_retry.setInterval(kRetryIntervalMs);
    connect(&m_retry, &QTimer::timeout, this, &TTrayIcon::CheckTray);
    connect(m_tray, &QSystemTrayIcon::activated, this, &TTrayIcon::Activated);
    ApplyTooltip();
}

TTrayIcon::~TTrayIcon()
{
    if (m_hoverFilter && qApp)
        qApp->removeEventFilter(this);
}

bool TTrayIcon::IsAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TTrayIcon::Shown() const
{
    return m_tray->isVisible();
}

void TTrayIcon::SetVisible(bool value)
{
    if (value == m_visible)
        return;
    m_visible = value;
    if (value) {
        CheckTray();
    } else {
        m_retry.stop();
        m_tray->hide();
    }
}

void TTrayIcon::CheckTray()
{
    if (!m_visible || m_tray->isVisible())
        return;
    if (!IsAvailable()) {
        // Qt's show() without any tray host only warns; keep asking instead, the way a
        // tray that starts after the program (at login) is caught.
        if (!m_reportedMissing) {
            m_reportedMissing = true;
            CallHandler(OnAvailabilityChanged, "the tray icon's availability handler", false);
        }
        if (!m_retry.isActive())
            m_retry.start();
        return;
    }
    m_retry.stop();
    // Shown with its first picture, never as an empty slot (IconChanged comes back here).
    if (Icon().isNull())
        return;
    m_tray->show();
    // Only now is it known which kind of tray took the icon.
    ApplyTooltip();
    if (m_reportedMissing) {
        m_reportedMissing = false;
        CallHandler(OnAvailabilityChanged, "the tray icon's availability handler", true);
    }
}

void TTrayIcon::SetPopupMenu(QMenu* menu)
{
    TCustomTrayIcon::SetPopupMenu(menu);
    // Qt places the menu itself at the pointer (XEmbed) or hands it to the host (SNI).
    m_tray->setContextMenu(menu);
}

void TTrayIcon::SetOwnTooltip(bool value)
{
    if (value == m_ownTooltip)
        return;
    m_ownTooltip = value;
    ApplyTooltip();
    if (value && !m_hoverFilter) {
        qApp->installEventFilter(this);
        m_hoverFilter = true;
    } else if (!value && m_hoverFilter) {
        qApp->removeEventFilter(this);
        m_hoverFilter = false;
    }
}

bool TTrayIcon::SupportsHover() const
{
    if (!m_tray->isVisible())
        return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWidget* w) {
        return w->objectName() == QLatin1String(kXEmbedTrayWidget);
    });
}

void TTrayIcon::ApplyTooltip()
{
    m_tray->setToolTip(m_ownTooltip && SupportsHover() ? QString() : QGuiApplication::applicationDisplayName());
}

void TTrayIcon::IconChanged()
{
    m_tray->setIcon(Icon());
    if (m_visible && !m_tray->isVisible() && !m_retry.isActive())
        CheckTray();
}

void TTrayIcon::Activated(QSystemTrayIcon::ActivationReason reason)
{
    // A double click arrives as Trigger then DoubleClick: one click, as the user meant
    // one activation. The context menu is Qt's own business.
    if (reason == QSystemTrayIcon::Trigger)
        CallHandler(OnClick, "the tray icon's click handler", static_cast<TCustomTrayIcon*>(this));
}

void TTrayIcon::Hovered(bool entered)
{
    if (!m_ownTooltip)
        return;
    CallHandler(entered ? OnPopupOpen : OnPopupClose,
                entered ? "the tray icon's popup-open handler" : "the tray icon's popup-close handler",
                static_cast<TCustomTrayIcon*>(this));
}

bool TTrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Enter || type == QEvent::Leave) && watched->isWidgetType() &&
        watched->objectName() == QLatin1String(kXEmbedTrayWidget))
        Hovered(type == QEvent::Enter);
    return false;
}

}  // namespace quellix
