// The applications' rates: processes merged by image and description, idle and
// excluded ones skipped, the busiest first; a row found again by its key after a
// re-sort; the cells' texts and order; and the list, whose selection follows the
// application through a re-sort and whose rate columns take the colours handed to it.
#include "gui/process_rates.h"

#include "core/formatter.h"
#include "core/process_track.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "support/process_fixture.h"
#include "support/qt_print.h"
#include "support/usage_fixture.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::AddProcess;
using quellix::test::TUsageEnv;

namespace {

QStringList Rows(const TProcessRateList& list)
{
    QStringList rows;
    for (int i = 0; i < list.Count(); ++i) {
        const TProcessRateItem* item = list.Items(i);
        rows.append(QStringLiteral("%1 %2/%3 [%4]")
                        .arg(item->Description)
                        .arg(item->RateIn)
                        .arg(item->RateOut)
                        .arg(item->GetPIDText()));
    }
    return rows;
}

TEST(ProcessRateList, MergesByImageAndDescriptionSkipsIdleAndExcludedSortsBusiestFirst)
{
    TProcessDict dict;
    AddProcess(dict, 40, "/usr/bin/firefox", "Firefox", 1000, 100);
    AddProcess(dict, 7, "/usr/bin/firefox", "Firefox", 500, 50);      // same application: one row
    AddProcess(dict, 12, "/opt/firefox/firefox", "Firefox", 3000, 0);  // same name, other path: own row
    AddProcess(dict, 13, "/usr/bin/ssh", "ssh", 0, 0);                 // no traffic
    AddProcess(dict, 14, "/usr/bin/torrent", "Torrent", 9000, 9000, true);  // excluded
    AddProcess(dict, 15, "/usr/bin/curl", "curl", 0, 20);
    TProcessRateList list;
    list.UpdateRates(dict);
    EXPECT_EQ(Rows(list), (QStringList{"Firefox 3000/0 [12]", "Firefox 1500/150 [7, 40]", "curl 0/20 [15]"}));

    TProcessDict empty;
    list.UpdateRates(empty);
    EXPECT_EQ(list.Count(), 0);
}

// The row holding a key, -1 when the application is gone.
int IndexOfKey(const TProcessRateList& list, const QString& key)
{
    for (int i = 0; i < list.Count(); ++i)
        if (list.Items(i)->Key() == key)
            return i;
    return -1;
}

TEST(ProcessRateList, ARowIsFoundByItsKeyAfterAReSort)
{
    TProcessDict dict;
    AddProcess(dict, 1, "/usr/bin/a", "Alpha", 300, 0);
    AddProcess(dict, 2, "/usr/bin/b", "Beta", 200, 0);
    AddProcess(dict, 3, "/usr/bin/c", "Gamma", 100, 0);
    TProcessRateList list;
    list.UpdateRates(dict);
    const int selected = 1;  // the user picked "Beta"
    const QString key = list.Items(selected)->Key();

    // A second later Beta is the busiest and Alpha has gone quiet.
    TProcessDict next;
    AddProcess(next, 2, "/usr/bin/b", "Beta", 900, 0);
    AddProcess(next, 3, "/usr/bin/c", "Gamma", 100, 0);
    list.UpdateRates(next);
    // The old index now names another application; the key finds Beta.
    EXPECT_EQ(list.Items(selected)->Description, "Gamma");
    const int found = IndexOfKey(list, key);
    ASSERT_EQ(found, 0);
    EXPECT_EQ(list.Items(found)->ImagePath, "/usr/bin/b");
    AddProcess(next, 5, "/usr/bin/b", "Beta (other)", 1, 0);  // a description is part of the key
    list.UpdateRates(next);
    EXPECT_EQ(IndexOfKey(list, key), 0);
    TProcessDict gone;
    list.UpdateRates(gone);
    EXPECT_EQ(IndexOfKey(list, key), -1);
}

TEST(ProcessRateList, CellTextsAndOrderPerColumn)
{
    TUsageEnv env;
    TProcessRateItem a;
    a.Description = "alpha";
    a.RateIn = 2048;
    a.RateOut = 10;
    TProcessRateItem b;
    b.Description = "Beta";
    b.RateIn = 1024;
    b.RateOut = 20;
    EXPECT_EQ(ProcessRateText(a, 0), "alpha");
    EXPECT_EQ(ProcessRateText(a, 1), Formatter().FormatRate(2048, QStringLiteral("▼"), 0));
    EXPECT_TRUE(ProcessRateText(a, 1).contains(QStringLiteral("▼")));
    EXPECT_TRUE(ProcessRateText(a, 2).contains(QStringLiteral("▲")));
    EXPECT_EQ(ProcessRateText(a, 3), QString());
    EXPECT_LT(CompareProcessRates(a, b, 0), 0);  // case does not count
    EXPECT_GT(CompareProcessRates(a, b, 1), 0);  // smaller rate first
    EXPECT_LT(CompareProcessRates(a, b, 2), 0);
    EXPECT_EQ(CompareProcessRates(a, b, 5), 0);
    b.Description = "ALPHA";
    EXPECT_EQ(CompareProcessRates(a, b, 0), 0);
}

// --- the list ------------------------------------------------------------------------------------

QStringList Lines(TCommonTree& tree, bool selectedOnly)
{
    QStringList lines;
    tree.GetRowLines(selectedOnly, lines);
    return lines;
}

TEST(Processes, TheSelectionFollowsTheApplicationThroughAReSort)
{
    TUsageEnv env;
    TProcesses tree;
    for (int i = 0; i < 3; ++i)
        tree.Header().Columns().Add();
    tree.SetTreeOptions(TCommonTreeOptions(ctoCopy | ctoMultiSelect | ctoHeader));
    TProcessDict first;
    AddProcess(first, 1, "/usr/bin/a", "Alpha", 3000, 0);
    AddProcess(first, 2, "/usr/bin/b", "Beta", 2000, 0);
    AddProcess(first, 3, "/usr/bin/c", "Gamma", 1000, 0);
    tree.UpdateList(first);
    ASSERT_EQ(tree.RootNodeCount(), 3u);
    PVirtualNode beta = tree.GetNext(tree.GetFirst());
    tree.SetSelected(beta, true);
    tree.SetFocusedNode(beta);
    ASSERT_EQ(tree.GetSelectedRate()->Description, "Beta");

    // Beta becomes the busiest: its row moves to the top and stays selected; the
    // row that now stands where it stood is not.
    TProcessDict second;
    AddProcess(second, 1, "/usr/bin/a", "Alpha", 10, 0);
    AddProcess(second, 2, "/usr/bin/b", "Beta", 9000, 0);
    AddProcess(second, 3, "/usr/bin/c", "Gamma", 1000, 0);
    tree.UpdateList(second);
    ASSERT_NE(tree.GetSelectedRate(), nullptr);
    EXPECT_EQ(tree.GetSelectedRate()->ImagePath, "/usr/bin/b");
    EXPECT_EQ(tree.SelectedCount(), 1u);
    EXPECT_TRUE(tree.Selected(tree.GetFirst()));
    EXPECT_EQ(tree.GetNodeObject<TProcessRateItem>(tree.GetFirst()), tree.Rates().Items(0));
    const QStringList lines = Lines(tree, true);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("Beta\t")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("▼")));

    // Gone from the table: nothing is selected, nothing else takes its place.
    TProcessDict third;
    AddProcess(third, 1, "/usr/bin/a", "Alpha", 10, 0);
    tree.UpdateList(third);
    EXPECT_EQ(tree.GetSelectedRate(), nullptr);
    TProcessDict empty;
    tree.UpdateList(empty);
    EXPECT_EQ(tree.RootNodeCount(), 0u);
}
}  // namespace
