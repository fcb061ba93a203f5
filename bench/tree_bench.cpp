// The tree control at list sizes the connections and applications lists reach:
// adding 100,000 nodes, sorting them by a text column, and finding the row at every
// height through the position cache (and, for comparison, without it). 10,000 nodes
// at the small size.
#include "bench/bench_main.h"
#include "bench/bench_size.h"
#include "smarttree/core.h"
#include "smarttree/header.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace quellix {
namespace {

const int kNodes = bench::Sized(100000, 10000);

// The node data: an index into a table of texts, as a list window keeps a pointer.
struct TBenchOwner {
    std::vector<QString> Texts;
    explicit TBenchOwner(TBaseVirtualTree& tree)
    {
        Texts.reserve(kNodes);
        for (int i = 0; i < kNodes; ++i)
            Texts.push_back(QStringLiteral("process-%1.exe").arg((i * 7919) % kNodes));
        tree.SetNodeDataSize(sizeof(int));
        tree.OnCompareNodes = [this](TBaseVirtualTree* sender, PVirtualNode a, PVirtualNode b, TColumnIndex,
                                     int& result) {
            result = Texts[size_t(*sender->GetNodeData<int>(a))].compare(Texts[size_t(*sender->GetNodeData<int>(b))]);
        };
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

void BM_TreeSortByText(benchmark::State& state)
{
    TBaseVirtualTree tree;
    TBenchOwner owner(tree);
    tree.SetRootNodeCount(kNodes);
    int index = 0;
    for (PVirtualNode run = tree.GetFirst(); run; run = tree.GetNextSibling(run))
        *tree.GetNodeData<int>(run) = index++;
    TSortDirection direction = sdAscending;
    for (auto _ : state) {
        tree.Sort(nullptr, 0, direction);
        direction = direction == sdAscending ? sdDescending : sdAscending;
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_TreeSortByText)->Unit(benchmark::kMillisecond);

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
