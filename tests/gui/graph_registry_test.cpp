// The graph windows as a whole against a temporary database: the pinned windows
// of active adapters reopen at start, the toggle opens every active window and
// then closes them all (saving their places), each window takes its own adapter's
// histories, and a window the user closes leaves its item and notifies.
#include "gui/graph_registry.h"

#include "core/adapters.h"
#include "gui/controls/histogram.h"
#include "gui/graph_window.h"
#include "support/sqlite_helpers.h"
#include "support/usage_fixture.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::AddAdapter;
using quellix::test::ExecSql;
using quellix::test::QueryText;
using quellix::test::TUsageEnv;

namespace {

class GraphItemsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db = &m_env.NewDatabase();
        InstallGraphWindows();
        AdapterList().OnChange = [this](TAdapterItemEx* item) {
            m_changes.append(item->Name + (item->HasGraph() ? "+" : "-"));
        };
        for (const char* name : {"eth0", "wlan0", "eth1"}) {
            AddAdapter(*m_db, name);
            auto item = AdapterList().NewItem();
            item->Name = name;
            item->Description = QStringLiteral("Adapter %1").arg(name);
            item->SetActive(QString(name) != "eth1");
            AdapterList().Add(std::move(item));
        }
    }
    void TearDown() override
    {
        FreeAdapterList();
        SetGraphWindowMaker({});
        QApplication::processEvents();
    }
    TAdapterItemEx* Item(int i) { return AdapterList().ItemsEx(i); }
    TfmGraph* Window(int i) { return Item(i)->HasGraph() ? FindWindow(Item(i)->Name) : nullptr; }
    static TfmGraph* FindWindow(const QString& name)
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* graph = qobject_cast<TfmGraph*>(widget); graph && graph->AdapterName() == name)
                return graph;
        return nullptr;
    }

    TUsageEnv m_env;
    TQuellixDB* m_db = nullptr;
    QStringList m_changes;
};

TEST_F(GraphItemsTest, PinnedActiveAdaptersReopenAtStart)
{
    ExecSql(*m_db, "UPDATE ADAPTER SET GRAPH_PINNED = 1 WHERE NAME IN ('wlan0', 'eth1')");
    OpenPinnedGraphs(AdapterList());
    EXPECT_FALSE(Item(0)->HasGraph());
    EXPECT_TRUE(Item(1)->HasGraph());
    EXPECT_FALSE(Item(2)->HasGraph());  // pinned, but not active
    EXPECT_EQ(m_changes, QStringList{"wlan0+"});
    TfmGraph* window = Window(1);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Adapter wlan0");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->acAutoOpen->isChecked());
    EXPECT_EQ(m_db->LockCount(), 0);
}

TEST_F(GraphItemsTest, ToggleOpensEveryActiveWindowThenClosesThemAll)
{
    ToggleGraphWindows(AdapterList());
    EXPECT_EQ(m_changes, (QStringList{"eth0+", "wlan0+"}));
    EXPECT_TRUE(AdapterList().AnyGraphOpen());
    // Each window takes its own adapter's histories every tick.
    Item(0)->HistoryIn.Push(111);
    Item(1)->HistoryIn.Push(222);
    UpdateGraphWindows();
    EXPECT_EQ(Window(0)->Histogram().Received().Count, 1);
    EXPECT_EQ(Window(1)->Histogram().Received().Values[0], 222u);
    Window(0)->move(33, 44);
    m_changes.clear();
    ToggleGraphWindows(AdapterList());
    EXPECT_EQ(m_changes, (QStringList{"eth0-", "wlan0-"}));
    EXPECT_FALSE(AdapterList().AnyGraphOpen());
    QApplication::processEvents();
    EXPECT_EQ(FindWindow("eth0"), nullptr);
    // Closing by the item saved the window's place.
    EXPECT_EQ(QueryText(*m_db, "SELECT GRAPH_LEFT || ',' || GRAPH_TOP FROM ADAPTER WHERE NAME = 'eth0'"), "33,44");
}

TEST_F(GraphItemsTest, AWindowTheUserClosesLeavesItsItemAndNotifies)
{
    Item(0)->ShowGraph();
    TfmGraph* window = Window(0);
    ASSERT_NE(window, nullptr);
    m_changes.clear();
    window->close();  // freed on close
    QApplication::processEvents();
    EXPECT_FALSE(Item(0)->HasGraph());
    EXPECT_EQ(m_changes, QStringList{"eth0-"});
    EXPECT_EQ(FindWindow("eth0"), nullptr);
    // Deactivating an adapter closes its window.
    Item(1)->ShowGraph();
    m_changes.clear();
    Item(1)->SetActive(false);
    EXPECT_EQ(m_changes, QStringList{"wlan0-"});
    QApplication::processEvents();
    EXPECT_EQ(FindWindow("wlan0"), nullptr);
}

}  // namespace
