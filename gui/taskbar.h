// The taskbar element: finds the panel of the chosen screen (TSettings::TaskMonitor,
// else the primary screen's) in the taskbar list, creates the mini window
// (gui/taskbar_form.h) and keeps it flush against the panel's inner edge, inside
// the work area, at the panel's far end (right of a horizontal panel, bottom of a
// vertical one), rebuilding it when screens, work areas, panels or docks change. It
// reserves its place along the panel's edge (a partial strut), so other programs'
// windows keep out of it as they keep out of the panel; without a panel it has no
// form and reserves nothing. Linux panels host
// only their own applets, so the mini window is a frameless, stay-on-top tool
// window beside the panel, not a child of it; nothing is injected into the panel's
// process. Without a panel (Wayland, offscreen, a desktop whose panel has not started
// yet) the first build fails, the owner hears of it once, and the element waits: it
// is built when a panel appears in the window manager's client list or work area.
#pragma once

#include "gui/taskbar_form.h"
#include "general/guard.h"
#include "gui/taskbar_list.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace quellix {

class TTaskbarServices;

// The mini window's bounds for a panel: thickness of the panel across, formSize's
// width (horizontal) or height (vertical) along it, kept between 20 pixels and the
// panel's length; at the panel's far end, outside the panel, within the screen's
// available area.
QRect TaskbarFormBounds(const TTaskbarLayoutItem& bar, QSize formSize);

// The setting Transparent can show: true with a compositing manager; otherwise
// false with the translated reason, for the option that offers it.
bool TaskbarTransparencyAvailable(bool compositing, QString& reason);

class TTaskbarElement : public QObject {
    Q_OBJECT
public:
    // onReady runs after the first successful build (also one after waiting for a
    // panel), onFailed (from the event loop, once) when the first try failed; both
    // get this element. Nothing is built before the event loop runs the first build.
    TTaskbarElement(std::shared_ptr<TTaskbarServices> services, std::function<void(TTaskbarElement*)> onReady,
                    std::function<void(TTaskbarElement*)> onFailed, QObject* parent = nullptr);
    ~TTaskbarElement() override;

    TfmTaskbar* Form() const { return m_form; }
    bool Vertical() const { return m_vertical; }
    bool Primary() const { return m_primary; }
    bool Ready() const { return m_ready; }

    // The form takes the mini-window settings again (a form painted with per-pixel
    // alpha is made anew when that choice changed).
    void ApplySettings();
    // Puts the form flush against its panel again.
    void PlaceTaskbarForm();
    // Shows the form on every virtual desktop.
    void ShowTaskbarForm();
    // The panels' free areas and their poller exist only for a taskbar that centres
    // its buttons; there is no such panel here.
    bool IsWindows11Mode() const { return false; }
    bool HasLeftArea() const { return false; }
    bool HasRightArea() const { return false; }
    // A new build from the event loop (another screen chosen, screens changed; while
    // waiting for a panel, another try); requests before it runs make one build.
    void RequestRebuild();
    // The panels, another program's reservation or the program's own docked graphs
    // may have changed (the X11 watcher's signals): a rebuild, which places a form
    // that stands again and tries anew while waiting for a panel.
    void PanelsChanged();
    // The first build, at once (the event loop's call does nothing after it).
    void ElementReady();

private:
    void BuildTaskbarElement();
    void RebuildTaskbarElement();
    void ReserveFormPlace(const QRect& bounds);
    void FindTaskbarWindows();
    void CreateTaskbarForm();
    void ReleaseTaskbarForm();
    void FormResized(TfmTaskbar* sender);
    void WatchScreens();

    std::shared_ptr<TTaskbarServices> m_services;
    std::function<void(TTaskbarElement*)> m_onReady;
    std::function<void(TTaskbarElement*)> m_onFailed;
    QPointer<TfmTaskbar> m_form;
    TTaskbarLayoutItem m_bar;
    bool m_vertical = false;
    bool m_primary = false;
    bool m_ready = false;
    bool m_failedOnce = false;
    bool m_watching = false;
    TRecurringError m_buildFailing;
    TRecurringError m_rebuildFailing;
    bool m_rebuildQueued = false;
    bool m_placing = false;
    int m_formWidth = 0;
    int m_formHeight = 0;
    std::array<uint32_t, 12> m_strut{};  // the form's reservation as last written
    bool m_strutSet = false;
};

}  // namespace quellix
