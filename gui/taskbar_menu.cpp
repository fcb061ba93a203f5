// The mini window's switch, sub-menu and element; see taskbar_menu.h.
#include "gui/taskbar_menu.h"

#include "core/formatter.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/str_format.h"
#include "gui/form_translation.h"
#include "gui/queued_step.h"
#include "gui/taskbar.h"
#include "gui/taskbar_list.h"
#include "gui/window_memory.h"
#include "gui/x11_panels.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QMenu>

namespace quellix {

namespace {

// Ties the tray menu's taskbar entries to the settings and to the element that owns the mini
// window. A triggered action writes its setting, saves it and then either queues Update or hands
// the change straight to the element. Update creates or frees the element to match the TaskBar
// setting; the element reports back through ElementReady, which reveals the sub-menu and builds
// the display entries, or through ElementFailed. TProgramTaskbarServices is the way back to the
// program: it forwards to the main form's hooks, and a hook that is not set does nothing.
class TProgramTaskbarServices final : public TTaskbarServices {
public:
    explicit TProgramTaskbarServices(TTaskbarHooks hooks) : m_hooks(std::move(hooks)) {}

    TSettings& Settings() override { return quellix::Settings(); }
    void SaveSettings() override
    {
        if (m_hooks.SaveSettings)
            m_hooks.SaveSettings();
    }
    // The caller gets a reference, so the fallback for a missing hook is a member that lives as
    // long as the services, not a temporary.
    const TRateHistory& HistoryIn() override { return m_hooks.HistoryIn ? m_hooks.HistoryIn() : m_empty; }
    const TRateHistory& HistoryOut() override { return m_hooks.HistoryOut ? m_hooks.HistoryOut() : m_empty; }
    QString FormatRate(uint64_t bytesPerSecond, const QString& prefix) override
    {
        return Formatter().FormatRate(bytesPerSecond, prefix);
    }
    bool Compositing() override { return X11CompositorRunning(); }
    QPoint Cursor() override { return QCursor::pos(); }
    TMultimonTray& Taskbars() override { return MultimonTray(); }
    void Click() override
    {
        if (m_hooks.Click)
            m_hooks.Click();
    }
    void ContextMenu(QPoint globalPos) override
    {
        if (m_hooks.ContextMenu)
            m_hooks.ContextMenu(globalPos);
    }
    void HoverOpen() override
    {
        if (m_hooks.HoverOpen)
            m_hooks.HoverOpen();
    }
    void HoverClose() override
    {
        if (m_hooks.HoverClose)
            m_hooks.HoverClose();
    }

private:
    TTaskbarHooks m_hooks;
    TRateHistory m_empty;
};

}  // namespace

std::shared_ptr<TTaskbarServices> CreateTaskbarServices(TTaskbarHooks hooks)
{
    return std::make_shared<TProgramTaskbarServices>(std::move(hooks));
}

TTaskbarMenu::TTaskbarMenu(QMenu& menu, QAction* before, const TTaskbarActions& actions,
                           std::shared_ptr<TTaskbarServices> services, TErrorBox& errors, QObject* parent)
    : QObject(parent), m_menu(menu), m_actions(actions), m_services(std::move(services)), m_errors(errors)
{
    // Both inserts go before the same action, so the switch comes first and the sub-menu directly
    // after it.
    m_menu.insertAction(before, m_actions.DisplayTaskBar);
    m_subMenu = new TReleasingMenu(QStringLiteral("Taskbar Widget Settings"), &m_menu);
    m_subMenu->setObjectName(QStringLiteral("pmiTaskbarWidgetSettings"));
    // Neighbouring separators show as one, so the two added in a row below draw a single line.
    m_subMenu->setSeparatorsCollapsible(true);
    m_subMenu->addAction(m_actions.AnchorRight);
    m_subMenu->addAction(m_actions.AnchorLeft);
    m_subMenu->addSeparator();
    m_subMenu->addSeparator();
    m_subMenu->addAction(m_actions.ShowGraph);
    m_subMenu->addAction(m_actions.ShowLabels);
    m_subMenu->addAction(m_actions.ShowRates);
    m_menu.insertMenu(before, m_subMenu);
    // Hidden until a mini window exists.
    m_subMenu->menuAction()->setVisible(false);

    // Connected to triggered, not toggled: the setChecked calls in ApplySettings do not emit it,
    // so showing the stored state never writes the settings again.
    connect(m_actions.DisplayTaskBar, &QAction::triggered, this, [this](bool checked) {
        QueuedStep(m_errors, "switching the taskbar mini window", [&] {
            m_services->Settings().TaskBar = checked;
            SaveSettings();
            if (OnApplyMainSettings)
                OnApplyMainSettings();
            else
                ApplySettings();
        });
    });
    const auto anchor = [this](QAction* action, uint8_t value) {
        connect(action, &QAction::triggered, this, [this, action, value] {
            QueuedStep(m_errors, "anchoring the taskbar mini window", [&] {
                // Checked explicitly, so that choosing the entry that is already active cannot
                // leave it unchecked.
                action->setChecked(true);
                m_services->Settings().TaskAnchor = value;
                SaveSettings();
                // The anchor affects the placement too, so this goes through Update, which places
                // the window again after applying the settings.
                QueueUpdate();
            });
        });
    };
    anchor(m_actions.AnchorLeft, 1);
    anchor(m_actions.AnchorRight, 2);
    // One handler serves the three flags; the member pointer says which field of the settings the
    // action writes.
    const auto show = [this](QAction* action, bool TSettings::*field) {
        connect(action, &QAction::triggered, this, [this, field](bool checked) {
            QueuedStep(m_errors, "changing what the taskbar mini window shows", [&] {
                m_services->Settings().*field = checked;
                SaveSettings();
                // Without an element the choice is only stored; Update applies the settings once
                // there is one.
                if (m_element)
                    m_element->ApplySettings();
                if (OnChanged)
                    OnChanged();
            });
        });
    };
    show(m_actions.ShowRates, &TSettings::TaskShowRates);
    show(m_actions.ShowGraph, &TSettings::TaskShowGraph);
    show(m_actions.ShowLabels, &TSettings::TaskShowLabels);
}

TTaskbarMenu::~TTaskbarMenu()
{
    // The element's callbacks use this object, so it is freed while the members still exist; as a
    // mere child it would go only in QObject's destructor, after them.
    Release();
}

void TTaskbarMenu::SaveSettings()
{
    m_services->SaveSettings();
}

void TTaskbarMenu::ApplySettings()
{
    const TSettings& s = m_services->Settings();
    m_actions.DisplayTaskBar->setChecked(s.TaskBar);
    // Only queued here, so the checks below are set before Update runs.
    QueueUpdate();
    // With any other value both anchor actions keep the check they have.
    if (s.TaskAnchor == 1)
        m_actions.AnchorLeft->setChecked(true);
    else if (s.TaskAnchor == 2)
        m_actions.AnchorRight->setChecked(true);
    m_actions.ShowRates->setChecked(s.TaskShowRates);
    m_actions.ShowGraph->setChecked(s.TaskShowGraph);
    m_actions.ShowLabels->setChecked(s.TaskShowLabels);
}

void TTaskbarMenu::QueueUpdate()
{
    // Requests made before the event loop runs share one Update. Nothing is lost, since Update
    // reads the settings when it runs: switching on and off again in between ends with the last
    // state.
    if (m_updateQueued)
        return;
    m_updateQueued = true;
    // With this object as the context, Qt drops the pending call if the object is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] {
            // Cleared before Update, so that a request made while it runs queues another pass
            // instead of being swallowed.
            m_updateQueued = false;
            QueuedStep(m_errors, "updating the taskbar mini window", [this] { Update(); });
        },
        Qt::QueuedConnection);
}

void TTaskbarMenu::Update()
{
    const bool wanted = m_services->Settings().TaskBar;
    // Only a difference between setting and element creates or frees anything; when both agree, an
    // existing element is just refreshed below.
    if (wanted && !m_element) {
        // Building waits for the event loop; its failure comes back to ElementFailed.
        m_element = new TTaskbarElement(
            m_services, [this](TTaskbarElement* e) { ElementReady(e); },
            [this](TTaskbarElement* e) { ElementFailed(e); }, this);
    } else if (!wanted && m_element) {
        Release();
    }
    if (m_element) {
        m_element->ApplySettings();
        m_element->PlaceTaskbarForm();
    }
    if (OnChanged)
        OnChanged();
}

void TTaskbarMenu::Tick()
{
    // The element can exist without a window while it waits for a panel; the tick then does
    // nothing.
    if (m_element && m_element->Form())
        m_element->Form()->UpdateTaskbar();
}

void TTaskbarMenu::Release()
{
    // Deleting null does nothing, so a second Release, such as the destructor's after one at quit,
    // is harmless.
    delete m_element.data();
    m_element = nullptr;
    // The tray menu owns the sub-menu and may already have deleted it, which leaves this pointer
    // null.
    if (m_subMenu)
        m_subMenu->menuAction()->setVisible(false);
}

void TTaskbarMenu::ElementReady(TTaskbarElement* element)
{
    // A report from an element other than the current one must not change the menu.
    if (element != m_element)
        return;
    m_subMenu->menuAction()->setVisible(true);
    // Once per run: a screen plugged in later adds no entry until the next start.
    if (!m_monitorMenuBuilt) {
        m_monitorMenuBuilt = true;
        TMultimonTray& tray = m_services->Taskbars();
        // Held to the end of the block, because the chosen pointer and the items read in the loop
        // belong to the list and a refresh would replace them.
        TTaskbarReadLock lock(tray);
        if (tray.Count() > 1) {
            m_displayGroup = new QActionGroup(this);
            m_displayGroup->setExclusive(true);
            // Falls back to the primary taskbar when the stored monitor is not in the list, so the
            // check shows the taskbar the lookup picks.
            const TTaskbarLayoutItem* chosen = tray.FindTaskbarByMonitor(m_services->Settings().TaskMonitor);
            for (int i = 0; i < tray.Count(); ++i) {
                // Copied for the handler below, which runs long after the lock is released, when
                // the list may have been rebuilt.
                const QString name = tray.Items(i).MonitorName;
                auto* item = new QAction(m_subMenu);
                item->setCheckable(true);
                // Compares addresses within the list, so at most one entry is checked, and none
                // when the lookup found nothing.
                item->setChecked(&tray.Items(i) == chosen);
                item->setProperty(kNoTranslate, true);
                // Counts from 1: the first item of the sorted list gets number 1. Retranslate
                // reads it back to form the caption.
                item->setProperty("quellixDisplayNumber", i + 1);
                m_displayGroup->addAction(item);
                m_subMenu->addAction(item);
                m_displayItems << item;
                connect(item, &QAction::triggered, this, [this, name] {
                    QueuedStep(m_errors, "choosing the display of the taskbar mini window",
                               [&] { ChooseDisplay(name); });
                });
            }
            // The entries have no text until this call.
            Retranslate();
        }
    }
    if (OnChanged)
        OnChanged();
}

void TTaskbarMenu::ChooseDisplay(const QString& monitorName)
{
    // Stored before the rebuild is requested, so that the rebuild finds the new name. Without an
    // element the choice is just saved.
    m_services->Settings().TaskMonitor = monitorName;
    if (m_element)
        m_element->RequestRebuild();
    SaveSettings();
}

void TTaskbarMenu::ElementFailed(TTaskbarElement* element)
{
    // As in ElementReady, only the current element counts. It is kept after a failure, so Update
    // refreshes it instead of creating a second one.
    if (element != m_element)
        return;
    // The user's choice stays stored: at log-in the panel often starts after this
    // program, and a run without a display has no panel at all. The element waits
    // and builds the window when a panel appears.
    qCInfo(lcGui) << "the taskbar mini window has no panel to sit against yet: it appears when one does";
    if (OnChanged)
        OnChanged();
}

void TTaskbarMenu::Retranslate()
{
    // The pattern is translated once and the number filled in for each entry, so number 2 gives
    // "Display 2" in English. Before the entries are built the loop has nothing to do.
    const QString pattern = Lang().Translate(QStringLiteral("Display %u"));
    for (QAction* item : m_displayItems)
        item->setText(Format(pattern, {item->property("quellixDisplayNumber").toInt()}));
}

}  // namespace quellix
