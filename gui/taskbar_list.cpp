// The taskbar list; see taskbar_list.h.
#include "gui/taskbar_list.h"

#include "gui/x11_panels.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <memory>
#include <mutex>

namespace quellix {

// Reduces the desktop's panels to one taskbar per screen, keeps the result as a list and answers
// lookups by index or monitor name. RefreshTaskbars gets the screens from the source, or from
// CurrentTaskbarScreens when none is set, passes them through TaskbarsFromScreens and puts the
// result in place under the exclusive lock. Items and FindTaskbarByMonitor take no lock and answer
// with references into the list, so a caller holds the shared lock for as long as it uses them.
QList<TTaskbarLayoutItem> TaskbarsFromScreens(const QList<TTaskbarScreen>& screens)
{
    QList<TTaskbarLayoutItem> items;
    for (const TTaskbarScreen& screen : screens) {
        const TPanel* largest = nullptr;
        // Below any real area, so that even a panel of area 0 is taken. Of panels with equal areas
        // the first stays, because only a larger one replaces it.
        qint64 largestArea = -1;
        for (const TPanel& panel : screen.Panels.Panels) {
            const qint64 area = qint64(panel.Rect.width()) * panel.Rect.height();
            if (area > largestArea) {
                largestArea = area;
                largest = &panel;
            }
        }
        if (!largest)
            continue;
        TTaskbarLayoutItem item;
        item.Rect = largest->Rect;
        item.Edge = largest->Edge;
        item.Primary = screen.Primary;
        item.MonitorName = screen.Name;
        item.ScreenGeometry = screen.Panels.Geometry;
        item.ScreenAvailable = screen.Panels.Available;
        items << item;
    }
    // Ordinal, so the display menu's numbers do not depend on the enumeration order.
    std::stable_sort(items.begin(), items.end(), [](const TTaskbarLayoutItem& a, const TTaskbarLayoutItem& b) {
        return QString::compare(a.MonitorName, b.MonitorName, Qt::CaseSensitive) < 0;
    });
    return items;
}

TMultimonTray::TMultimonTray(std::function<QList<TTaskbarScreen>()> source) : m_source(std::move(source)) {}

void TMultimonTray::SetSource(std::function<QList<TTaskbarScreen>()> source)
{
    std::unique_lock lock(m_lock);
    m_source = std::move(source);
}

void TMultimonTray::RefreshTaskbars()
{
    // Read outside the lock: the X server's answers may take a while.
    std::function<QList<TTaskbarScreen>()> source;
    {
        std::shared_lock lock(m_lock);
        // Copied, so that SetSource can replace the member while the copy is still running.
        source = m_source;
    }
    QList<TTaskbarLayoutItem> items = TaskbarsFromScreens(source ? source() : CurrentTaskbarScreens());
    std::unique_lock lock(m_lock);
    // Ends the life of the old items: a reference taken from the list before this must not be used
    // after it.
    m_items = std::move(items);
}

const TTaskbarLayoutItem& TMultimonTray::Items(int index) const
{
    if (index < 0 || index >= m_items.size())
        throw std::out_of_range("taskbar index out of range");
    return m_items.at(index);
}

const TTaskbarLayoutItem* TMultimonTray::FindTaskbarByMonitor(const QString& name) const
{
    for (const TTaskbarLayoutItem& item : m_items)
        if (item.MonitorName == name)
            return &item;
    // Reached only when no name matched, so a stored monitor that is unplugged falls back to the
    // primary screen's taskbar.
    for (const TTaskbarLayoutItem& item : m_items)
        if (item.Primary)
            return &item;
    return nullptr;
}

QList<TTaskbarScreen> CurrentTaskbarScreens()
{
    QList<TTaskbarScreen> result;
    const QList<TScreenPanels> panels = CurrentScreenPanels();
    const QList<QScreen*> screens = QGuiApplication::screens();
    const QScreen* primary = QGuiApplication::primaryScreen();
    // CurrentScreenPanels answers in the order of QGuiApplication::screens().
    for (int i = 0; i < screens.size() && i < panels.size(); ++i)
        result << TTaskbarScreen{screens.at(i)->name(), screens.at(i) == primary, panels.at(i)};
    return result;
}

namespace {
std::unique_ptr<TMultimonTray>& TrayInstance()
{
    static std::unique_ptr<TMultimonTray> instance;
    return instance;
}
}  // namespace

TMultimonTray& MultimonTray()
{
    auto& instance = TrayInstance();
    if (!instance)
        instance = std::make_unique<TMultimonTray>();
    return *instance;
}

void FreeMultimonTray()
{
    // References from MultimonTray end here; a later call there creates a new, empty list.
    TrayInstance().reset();
}

}  // namespace quellix
