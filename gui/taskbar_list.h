// The desktop's taskbars, one per screen that has a panel, for the taskbar mini
// window, its display menu and the tray popup. A screen's taskbar is the largest of
// the panels the dock windows' struts reserve on it (gui/panels.h); the screen
// named by Qt's primary screen holds the primary one. The list is refreshed on
// demand and read under its shared lock; nothing here watches the desktop.
#pragma once

#include "gui/panels.h"

#include <QList>
#include <QRect>
#include <QString>
#include <functional>
#include <shared_mutex>
#include <stdexcept>

namespace quellix {

// The taskbar feature's failures; the messages are fixed (see the constants).
class ETaskbarException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
inline constexpr const char* kTaskbarNotFound = "Taskbar not found";
inline constexpr const char* kTaskbarWindowFailed = "Taskbar widget window could not be created";
inline constexpr const char* kTaskbarInvalidLayout = "Taskbar layout produced invalid dimensions";

struct TTaskbarLayoutItem {
    // The panel's rectangle at the last refresh (screen coordinates).
    QRect Rect;
    TPanelEdge Edge = peBottom;
    bool Primary = false;
    // Qt's name of the screen the panel is on (its output name under X11).
    QString MonitorName;
    // That screen's whole and available areas.
    QRect ScreenGeometry;
    QRect ScreenAvailable;
};

// One screen as the refresh sees it.
struct TTaskbarScreen {
    QString Name;
    bool Primary = false;
    TScreenPanels Panels;
};

// The taskbars of `screens`, sorted by monitor name (ordinal); a screen without a
// panel has none.
QList<TTaskbarLayoutItem> TaskbarsFromScreens(const QList<TTaskbarScreen>& screens);

class TMultimonTray {
public:
    // Source: the screens of the moment; the X server's by default.
    explicit TMultimonTray(std::function<QList<TTaskbarScreen>()> source = {});
    TMultimonTray(const TMultimonTray&) = delete;
    TMultimonTray& operator=(const TMultimonTray&) = delete;

    // Rebuilds the list under the exclusive lock; never call it holding the lock.
    void RefreshTaskbars();
    void LockShared() const { m_lock.lock_shared(); }
    void UnlockShared() const { m_lock.unlock_shared(); }
    // Between LockShared and UnlockShared only.
    int Count() const { return int(m_items.size()); }
    // Raises std::out_of_range outside 0 .. Count() - 1.
    const TTaskbarLayoutItem& Items(int index) const;
    // The taskbar on the screen named `name` (exact), else the primary one, else null.
    const TTaskbarLayoutItem* FindTaskbarByMonitor(const QString& name) const;

    // Replaces the source (tests); the next refresh reads it.
    void SetSource(std::function<QList<TTaskbarScreen>()> source);

private:
    mutable std::shared_mutex m_lock;
    QList<TTaskbarLayoutItem> m_items;
    std::function<QList<TTaskbarScreen>()> m_source;
};

// Holds the list's shared lock for a scope.
class TTaskbarReadLock {
public:
    explicit TTaskbarReadLock(const TMultimonTray& tray) : m_tray(tray) { m_tray.LockShared(); }
    ~TTaskbarReadLock() { m_tray.UnlockShared(); }
    TTaskbarReadLock(const TTaskbarReadLock&) = delete;
    TTaskbarReadLock& operator=(const TTaskbarReadLock&) = delete;

private:
    const TMultimonTray& m_tray;
};

// The screens of Qt with their panels from the X server's struts (none outside X11).
QList<TTaskbarScreen> CurrentTaskbarScreens();

// The program's one list, created on first use (empty until refreshed).
TMultimonTray& MultimonTray();
void FreeMultimonTray();

}  // namespace quellix
