// Natural-order sorting as list windows use it: a column of 1,000 host names
// and addresses sorted by CompareNatural, and the router list by NaturalStrCompare.
#include "core/natural_order.h"

#include <QStringList>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

QStringList Hosts()
{
    QStringList list;
    for (int i = 0; i < 1000; ++i)
        list << QStringLiteral("Host-%1.Example 192.168.%2.%3").arg((i * 7919) % 1000).arg(i % 7).arg((i * 31) % 256);
    return list;
}

void BM_SortCompareNatural(benchmark::State& state)
{
    const QStringList input = Hosts();
    for (auto _ : state) {
        QStringList list = input;
        std::sort(list.begin(), list.end(),
                  [](const QString& a, const QString& b) { return quellix::CompareNatural(a, b) < 0; });
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_SortCompareNatural);

void BM_SortStringsNatural(benchmark::State& state)
{
    const QStringList input = Hosts();
    for (auto _ : state) {
        QStringList list = input;
        quellix::SortStringsNatural(list, 0);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_SortStringsNatural);

}  // namespace

BENCHMARK_MAIN();
