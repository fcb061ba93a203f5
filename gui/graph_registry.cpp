// The graph windows as a whole: each adapter item's handle on its window, and
// what the main form does with all of them at once.
#include "gui/graph_registry.h"

#include "core/adapters.h"
#include "core/db.h"
#include "gui/graph_window.h"

#include <QApplication>
#include <QPointer>

namespace quellix {

namespace {

// The handle an adapter item holds: freeing it closes the window; a window that
// closed by itself tells the item.
class TGraphHandle : public TAdapterWindow {
public:
    TGraphHandle(TAdapterItemEx& item, TfmGraph* window) : m_window(window)
    {
        m_hook = QObject::connect(window, &QObject::destroyed, [this, &item] {
            m_window = nullptr;
            item.GraphDestroyed();  // frees this handle
        });
    }
    ~TGraphHandle() override
    {
        if (!m_window)
            return;
        QObject::disconnect(m_hook);
        TfmGraph* window = m_window;
        m_window = nullptr;
        window->close();  // saves place and flags
        delete window;    // when close was refused or the window was never shown
    }
    void BringToFront() override
    {
        if (!m_window)
            return;
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }

private:
    QPointer<TfmGraph> m_window;
    QMetaObject::Connection m_hook;
};

}  // namespace

void InstallGraphWindows()
{
    SetGraphWindowMaker([](TAdapterItemEx& item) -> std::unique_ptr<TAdapterWindow> {
        auto* window = new TfmGraph(item.Name);
        window->setWindowTitle(item.GetDisplayName());
        window->OnGetHistories = [&item](TRateHistory& in, TRateHistory& out) { item.GetHistories(in, out); };
        auto handle = std::make_unique<TGraphHandle>(item, window);
        window->show();
        return handle;
    });
}

void UpdateGraphWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* graph = qobject_cast<TfmGraph*>(widget))
            graph->UpdateGraph();
}

void OpenPinnedGraphs(TAdapterListEx& list)
{
    QStringList names;
    for (int i = 0; i < list.Count(); ++i)
        names.append(list.Items(i)->Name);
    // No window opens while the statement is prepared or the lock held.
    const QStringList pinned = PinnedGraphNames(Database(), names);
    for (int i = 0; i < list.Count(); ++i) {
        TAdapterItemEx* item = list.ItemsEx(i);
        if (pinned.contains(item->Name) && item->Active() && !item->HasGraph())
            item->ShowGraph();
    }
}

void ToggleGraphWindows(TAdapterListEx& list)
{
    const bool open = list.AnyGraphOpen();
    for (int i = 0; i < list.Count(); ++i) {
        TAdapterItemEx* item = list.ItemsEx(i);
        if (!open && item->Active())
            item->ShowGraph();
        else if (open)
            item->CloseGraph();
    }
}

}  // namespace quellix
