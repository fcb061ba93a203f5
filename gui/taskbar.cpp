// The taskbar element; see taskbar.h.
//
// States: 1. created (the first build is queued); 2. waiting for a panel (a build
// failed: every change of the panels or screens tries again); 3. ready (built,
// onReady has run); 4. rebuilt in place on a request or a change of the screens;
// a rebuild that fails leaves no form until a panel is found again. A first build
// that fails reports once through onFailed; the element keeps waiting. Every change
// of the panels, of another program's reservation or of the program's own docked
// graphs places the form again; a panel that ends takes the form and its reservation
// with it.
#include "gui/taskbar.h"

#include "core/settings.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "gui/taskbar_form.h"
#include "gui/x11_panels.h"
#include "gui/x11_window_hints.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

namespace quellix {

namespace {

int KeepWithin(int value, int low, int high)
{
    return std::max(low, std::min(value, high));
}
}  // namespace

QRect TaskbarFormBounds(const TTaskbarLayoutItem& bar, QSize formSize)
{
    const QRect& r = bar.Rect;
    QRect bounds;
    switch (bar.Edge) {
    case peTop:
    case peBottom: {
        const int w = KeepWithin(formSize.width(), kTaskbarMinimumSide, std::max(kTaskbarMinimumSide, r.width()));
        const int h = std::max(kTaskbarMinimumSide, r.height());
        const int y = bar.Edge == peBottom ? r.top() - h : r.bottom() + 1;
        bounds = QRect(r.right() + 1 - w, y, w, h);
        break;
    }
    case peLeft:
    case peRight: {
        const int h = KeepWithin(formSize.height(), kTaskbarMinimumSide, std::max(kTaskbarMinimumSide, r.height()));
        const int w = std::max(kTaskbarMinimumSide, r.width());
        const int x = bar.Edge == peRight ? r.left() - w : r.right() + 1;
        bounds = QRect(x, r.bottom() + 1 - h, w, h);
        break;
    }
    }
    // Inside the work area; one larger than it keeps its top-left corner in.
    const QRect& a = bar.ScreenAvailable;
    if (a.isValid()) {
        bounds.moveLeft(KeepWithin(bounds.left(), a.left(), a.right() + 1 - bounds.width()));
        bounds.moveTop(KeepWithin(bounds.top(), a.top(), a.bottom() + 1 - bounds.height()));
    }
    return bounds;
}

bool TaskbarTransparencyAvailable(bool compositing, QString& reason)
{
    reason.clear();
    if (compositing)
        return true;
    reason = Lang().Translate(QStringLiteral("Transparency needs a compositing window manager, and none is running"));
    return false;
}

TTaskbarElement::TTaskbarElement(std::shared_ptr<TTaskbarServices> services,
                                 std::function<void(TTaskbarElement*)> onReady,
                                 std::function<void(TTaskbarElement*)> onFailed, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_onReady(std::move(onReady)), m_onFailed(std::move(onFailed))
{
    QMetaObject::invokeMethod(this, [this] { ElementReady(); }, Qt::QueuedConnection);
}

TTaskbarElement::~TTaskbarElement()
{
    ReleaseTaskbarForm();
}

void TTaskbarElement::ElementReady()
{
    if (m_ready)
        return;
    // Tried again at every change of the panels: the failure is logged once, not
    // each time a window opens while no panel is there.
    bool firstFailure = false;
    const bool built = Guard(
        lcGui, "building the taskbar mini window", [this] { BuildTaskbarElement(); },
        [&](const QString&) { firstFailure = !m_failedOnce; }, &m_buildFailing);
    WatchScreens();
    if (!built) {
        ReleaseTaskbarForm();
        if (firstFailure) {
            m_failedOnce = true;
            // From the event loop, as the handler may be busy with this element.
            QMetaObject::invokeMethod(
                this, [this] {
                    if (m_onFailed)
                        m_onFailed(this);
                },
                Qt::QueuedConnection);
        }
        return;
    }
    m_ready = true;
    if (m_onReady)
        m_onReady(this);
}

void TTaskbarElement::BuildTaskbarElement()
{
    FindTaskbarWindows();
    CreateTaskbarForm();
    PlaceTaskbarForm();
    ShowTaskbarForm();
}

// A form of the same orientation stays and is only placed again: a new window would
// drop the form's reservation and make it anew, and each change of the work area
// that causes asks for another rebuild.
void TTaskbarElement::RebuildTaskbarElement()
{
    const bool wasVertical = m_vertical;
    FindTaskbarWindows();
    if (!m_form || m_vertical != wasVertical) {
        CreateTaskbarForm();
        PlaceTaskbarForm();
        ShowTaskbarForm();
        return;
    }
    PlaceTaskbarForm();
    if (!m_form->isVisible())
        ShowTaskbarForm();
}

void TTaskbarElement::FindTaskbarWindows()
{
    TMultimonTray& tray = m_services->Taskbars();
    tray.RefreshTaskbars();
    {
        TTaskbarReadLock lock(tray);
        const TTaskbarLayoutItem* item = tray.FindTaskbarByMonitor(m_services->Settings().TaskMonitor);
        if (!item)
            throw ETaskbarException(kTaskbarNotFound);
        m_bar = *item;
    }
    m_primary = m_bar.Primary;
    m_vertical = m_bar.Rect.height() > m_bar.Rect.width();
}

void TTaskbarElement::CreateTaskbarForm()
{
    ReleaseTaskbarForm();
    const TSettings& s = m_services->Settings();
    m_formWidth = s.TaskWidth;
    m_formHeight = s.TaskHeight;
    auto* form = new TfmTaskbar(m_vertical, m_services->Compositing(), m_services);
    m_form = form;
    m_strutSet = false;  // a new window reserves nothing yet
    form->OnResize = [this](TfmTaskbar* sender) {
        Guard(lcGui, "resizing the taskbar mini window", [&] { FormResized(sender); });
    };
}

void TTaskbarElement::ReleaseTaskbarForm()
{
    delete m_form.data();
    m_form = nullptr;
}

void TTaskbarElement::PlaceTaskbarForm()
{
    if (!m_form)
        return;
    const QRect bounds = TaskbarFormBounds(m_bar, QSize(m_formWidth, m_formHeight));
    // The resize this causes must not place again.
    m_placing = true;
    m_form->setGeometry(bounds);
    m_placing = false;
    ReserveFormPlace(bounds);
}

// Beside the panel, not in it, the form would lie over the buttons of every window
// maximised against the panel: it reserves its own place along the panel's edge, as
// the panel does, so the work area and maximised windows stop at it. The program's
// own available areas leave this reservation out (kOwnStrutLeftOut), or the form
// would be pushed off its place by it; the docked graphs leave it out too, and are
// not pushed either. Written only when it changed: each write makes the window
// manager compute its work area anew, which asks for a rebuild.
void TTaskbarElement::ReserveFormPlace(const QRect& bounds)
{
    if (!m_form)
        return;
    m_form->setProperty(kOwnStrutLeftOut, true);
    const QScreen* screen = QGuiApplication::screenAt(bounds.center());
    if (!screen)
        screen = m_form->screen();
    if (!screen || !X11WindowHintsSupported())
        return;
    const std::array<uint32_t, 12> strut = EdgeStrut(m_bar.Edge, X11DeviceRect(bounds, *screen), X11RootSize());
    if (m_strutSet && strut == m_strut)
        return;
    SetX11Strut(*m_form, 1, strut);
    m_strut = strut;
    m_strutSet = true;
}

// Shown on every virtual desktop, as the panel it sits on, and not listed in the
// panel's tasks or the pager: it is a part of the panel, not a window of its own.
void TTaskbarElement::ShowTaskbarForm()
{
    SetX11AllDesktops(*m_form);
    SetX11SkipTaskbar(*m_form);
    m_form->show();
}

void TTaskbarElement::FormResized(TfmTaskbar* sender)
{
    if (!m_form)
        return;
    if (!sender) {
        // The user's drag ended: the size is kept.
        m_formWidth = m_form->width();
        m_formHeight = m_form->height();
        TSettings& s = m_services->Settings();
        if (m_vertical)
            s.TaskHeight = m_formHeight;
        else
            s.TaskWidth = m_formWidth;
        m_services->SaveSettings();
        return;
    }
    if (m_placing)
        return;
    // The far end stays where it is: the form grows or shrinks towards the grip.
    m_formWidth = m_form->width();
    m_formHeight = m_form->height();
    PlaceTaskbarForm();
}

void TTaskbarElement::ApplySettings()
{
    if (!m_form)
        return;
    if (m_form->Translucent() != m_services->Compositing()) {
        // A compositor came or went: the window's alpha is chosen at its creation.
        CreateTaskbarForm();
        PlaceTaskbarForm();
        ShowTaskbarForm();
    }
    m_form->ApplySettings();
}

void TTaskbarElement::RequestRebuild()
{
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(
        this, [this] {
            m_rebuildQueued = false;
            if (!m_ready) {
                ElementReady();
                return;
            }
            // While the panel is away every window that opens tries again: logged once.
            if (!Guard(
                    lcGui, "rebuilding the taskbar mini window", [this] { RebuildTaskbarElement(); }, TLogOnly{},
                    &m_rebuildFailing))
                ReleaseTaskbarForm();
        },
        Qt::QueuedConnection);
}

void TTaskbarElement::PanelsChanged()
{
    // Placed again at every change, not only at a change of the work area: the form's
    // own reservation is the outermost at its edge, so a docked graph or a dock inside
    // it that goes leaves the work area as it was, and so does a panel that ends. A
    // form that stands is only placed again (its reservation written only when it
    // moves), and the form's own changes tell nothing here: no loop.
    RequestRebuild();
}

void TTaskbarElement::WatchScreens()
{
    if (m_watching)
        return;
    m_watching = true;
    // A panel that starts after the program (autostart races it at log-in) or comes
    // back after a restart shows in the window manager's client list and work area.
    auto* panels = new TX11PanelWatcher(this);
    connect(panels, &TX11PanelWatcher::Changed, this, &TTaskbarElement::PanelsChanged);
    connect(panels, &TX11PanelWatcher::OwnChanged, this, &TTaskbarElement::PanelsChanged);
    // A moved or resized panel changes its screen's work area; a screen that comes or
    // goes may take the chosen one away.
    const auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, &TTaskbarElement::RequestRebuild, Qt::UniqueConnection);
        connect(screen, &QScreen::availableGeometryChanged, this, &TTaskbarElement::RequestRebuild,
                Qt::UniqueConnection);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    auto* app = qGuiApp;
    if (!app)
        return;
    connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
        watch(screen);
        RequestRebuild();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &TTaskbarElement::RequestRebuild, Qt::UniqueConnection);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &TTaskbarElement::RequestRebuild,
            Qt::UniqueConnection);
}

}  // namespace quellix
