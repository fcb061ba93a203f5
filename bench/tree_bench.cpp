// The tree control at list sizes the connections and applications lists reach:
// adding 100,000 nodes, sorting them by a text column (turning the direction round,
// and from a shuffled order; beside Qt's tree view sorting the same rows through the
// same compare), and finding the row at every height
// through the position cache (and, for comparison, without it). 10,000 nodes at the
// small size.
#include "bench/bench_main.h"
#include "bench/bench_size.h"
#include "smarttree/core.h"
#include "smarttree/header.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QTreeView>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <numeric>
#include <random>

namespace quellix {
namespace {

const int kNodes = bench::Sized(100000, 10000);

std::vector<QString> BenchTexts()
{
    std::vector<QString> texts;
    texts.reserve(kNodes);
    for (int i = 0; i < kNodes; ++i)
        texts.push_back(QStringLiteral("process-%1.exe").arg((i * 7919) % kNodes));
    return texts;
}

// The one compare both sorts use: the two rows' texts. Counted, so that each sort's
// figure shows how many compares it made.
int64_t g_compares = 0;
int CompareTexts(const std::vector<QString>& texts, int a, int b)
{
    ++g_compares;
    return texts[size_t(a)].compare(texts[size_t(b)]);
}

// The node data: an index into a table of texts, as a list window keeps a pointer.
struct TBenchOwner {
    std::vector<QString> Texts = BenchTexts();
    explicit TBenchOwner(TBaseVirtualTree& tree)
    {
        tree.SetNodeDataSize(sizeof(int));
        tree.OnCompareNodes = [this](TBaseVirtualTree* sender, PVirtualNode a, PVirtualNode b, TColumnIndex,
                                     int& result) {
            result = CompareTexts(Texts, *sender->GetNodeData<int>(a), *sender->GetNodeData<int>(b));
        };
    }
};

// The anchor: Qt's own tree view over a flat model of the same rows, sorted by the
// model as QTreeView::sortByColumn asks it, stably and through the same compare.
class TBenchListModel : public QAbstractItemModel {
public:
    std::vector<QString> Texts = BenchTexts();
    std::vector<int> Rows;

    TBenchListModel() : Rows(size_t(kNodes)) { std::iota(Rows.begin(), Rows.end(), 0); }
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override
    {
        return parent.isValid() || row < 0 || row >= int(Rows.size()) || column != 0 ? QModelIndex()
                                                                                      : createIndex(row, column);
    }
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(Rows.size()); }
    int columnCount(const QModelIndex& = {}) const override { return 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(Texts[size_t(Rows[size_t(index.row())])]) : QVariant();
    }
    void sort(int, Qt::SortOrder order) override
    {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        std::stable_sort(Rows.begin(), Rows.end(), [&](int a, int b) {
            const int result = CompareTexts(Texts, a, b);
            return order == Qt::AscendingOrder ? result < 0 : result > 0;
        });
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
};

void BM_TreeAddChild(benchmark::State& state)
{
    for (auto _ : state) {
        TBaseVirtualTree tree;
        tree.BeginUpdate();
        for (int i = 0; i < kNodes; ++i)
            tree.AddChild(nullptr);
        tree.EndUpdate();
        benchmark::DoNotOptimize(tree.VisibleCount());
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_TreeAddChild)->Unit(benchmark::kMillisecond);

void BM_TreeRootNodeCount(benchmark::State& state)
{
    for (auto _ : state) {
        TBaseVirtualTree tree;
        tree.SetRootNodeCount(kNodes);
        benchmark::DoNotOptimize(tree.VisibleCount());
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_TreeRootNodeCount)->Unit(benchmark::kMillisecond);

// The order before each sort: 0 the last sort's (a click on the header turns the
// direction round), 1 a fresh shuffle (not timed).
std::vector<int> Shuffled()
{
    std::vector<int> order(static_cast<size_t>(kNodes));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    return order;
}

void BM_TreeSortByText(benchmark::State& state)
{
    const bool shuffle = state.range(0) != 0;
    TBaseVirtualTree tree;
    TBenchOwner owner(tree);
    tree.SetRootNodeCount(kNodes);
    const std::vector<int> shuffled = Shuffled();
    auto fill = [&] {
        size_t index = 0;
        for (PVirtualNode run = tree.GetFirst(); run; run = tree.GetNextSibling(run))
            *tree.GetNodeData<int>(run) = shuffled[index++];
    };
    fill();
    TSortDirection direction = sdAscending;
    g_compares = 0;
    for (auto _ : state) {
        if (shuffle) {
            state.PauseTiming();
            fill();
            state.ResumeTiming();
        }
        tree.Sort(nullptr, 0, direction);
        if (!shuffle)
            direction = direction == sdAscending ? sdDescending : sdAscending;
    }
    state.counters["compares"] = double(g_compares) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_TreeSortByText)->Arg(0)->Arg(1)->ArgName("shuffled")->Unit(benchmark::kMillisecond);

void BM_QTreeViewSortByText(benchmark::State& state)
{
    const bool shuffle = state.range(0) != 0;
    TBenchListModel model;
    const std::vector<int> shuffled = Shuffled();
    model.Rows = shuffled;
    QTreeView view;
    view.setModel(&model);
    Qt::SortOrder order = Qt::AscendingOrder;
    g_compares = 0;
    for (auto _ : state) {
        if (shuffle) {
            state.PauseTiming();
            model.Rows = shuffled;
            state.ResumeTiming();
        }
        view.sortByColumn(0, order);
        if (!shuffle)
            order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    }
    state.counters["compares"] = double(g_compares) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_QTreeViewSortByText)->Arg(0)->Arg(1)->ArgName("shuffled")->Unit(benchmark::kMillisecond);

void BM_TreeGetNodeAt(benchmark::State& state)
{
    const bool cached = state.range(0) != 0;
    TBaseVirtualTree tree;
    tree.SetRootNodeCount(kNodes);
    const int height = int(tree.RootNode()->TotalHeight) - tree.RootNode()->NodeHeight;
    const int step = cached ? 97 : 9973;
    for (auto _ : state) {
        if (cached)
            tree.ValidateCache();
        else
            tree.StopCacheValidation();
        int found = 0;
        int nodeTop = 0;
        for (int y = 0; y < height; y += step)
            found += tree.GetNodeAt(0, y, false, nodeTop) != nullptr;
        benchmark::DoNotOptimize(found);
        state.counters["rows"] = double(height / step);
    }
}
BENCHMARK(BM_TreeGetNodeAt)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quellix

int main(int argc, char** argv)
{
    return quellix::bench::RunBenchmarksWith<QApplication>(argc, argv);
}
