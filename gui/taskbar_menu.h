// The taskbar mini window's side of the main form: the "Display Speed in Taskbar"
// switch and the "Taskbar Widget Settings" sub-menu of the tray menu (what the
// window shows, and one entry per display when there are several), the element that
// exists while the setting is on (waiting for a panel when there is none yet; the
// setting stays as the user chose it). The main form calls ApplySettings, Tick and Release; everything else of
// the mini window happens here.
#pragma once

#include "gui/taskbar_form.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QMenu;

namespace quellix {

class TErrorBox;
class TTaskbarElement;

struct TTaskbarActions {
    QAction* DisplayTaskBar = nullptr;
    QAction* AnchorRight = nullptr;
    QAction* AnchorLeft = nullptr;
    QAction* ShowRates = nullptr;
    QAction* ShowGraph = nullptr;
    QAction* ShowLabels = nullptr;
};

// The main form's answers the mini window forwards, and its settings' save.
struct TTaskbarHooks {
    std::function<void()> SaveSettings;
    std::function<const TRateHistory&()> HistoryIn;
    std::function<const TRateHistory&()> HistoryOut;
    std::function<void()> Click;
    std::function<void(QPoint)> ContextMenu;
    std::function<void()> HoverOpen;
    std::function<void()> HoverClose;
};

// The program's services: settings, formatter, compositor, cursor and the one
// taskbar list, with the hooks for the rest.
std::shared_ptr<TTaskbarServices> CreateTaskbarServices(TTaskbarHooks hooks);

class TTaskbarMenu : public QObject {
    Q_OBJECT
public:
    // Puts the switch and the sub-menu into menu before `before`.
    TTaskbarMenu(QMenu& menu, QAction* before, const TTaskbarActions& actions,
                 std::shared_ptr<TTaskbarServices> services, TErrorBox& errors, QObject* parent = nullptr);
    ~TTaskbarMenu() override;

    QMenu* pmiTaskbarWidgetSettings() const { return m_subMenu; }
    TTaskbarElement* Element() const { return m_element.data(); }
    // The display entries, in list order.
    QList<QAction*> DisplayItems() const { return m_displayItems; }

    // The main form's ApplySettings: the actions' checks, then the mini window's
    // update from the event loop.
    void ApplySettings();
    // The mini window made or freed by TSettings::TaskBar, then its settings and
    // placement refreshed.
    void Update();
    // The main form's per-second tick.
    void Tick();
    // Frees the mini window (the quit, the main form's end).
    void Release();
    // The display entries' captions in the current language.
    void Retranslate();

    // The actions' states may have changed (the main form updates its menu).
    std::function<void()> OnChanged;
    // The main form's ApplySettings, run when the switch is used.
    std::function<void()> OnApplyMainSettings;

private:
    void ElementReady(TTaskbarElement* element);
    void ElementFailed(TTaskbarElement* element);
    void QueueUpdate();
    void SaveSettings();
    void ChooseDisplay(const QString& monitorName);

    QMenu& m_menu;
    TTaskbarActions m_actions;
    std::shared_ptr<TTaskbarServices> m_services;
    TErrorBox& m_errors;
    // The tray menu's child: it may go before this object does.
    QPointer<QMenu> m_subMenu;
    // A child of this object: a failed element is freed from the event loop.
    QPointer<TTaskbarElement> m_element;
    bool m_monitorMenuBuilt = false;
    QActionGroup* m_displayGroup = nullptr;
    QList<QAction*> m_displayItems;
    bool m_updateQueued = false;
};

}  // namespace quellix
