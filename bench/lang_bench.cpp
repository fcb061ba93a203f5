// The language object's creation, which the program does before its first window:
// from the built-in table (checked when the program was built; its section headers
// found and English and the user's language read where the table lies in the
// program) and, to compare, from the same bytes in a file, read and checked whole
// as a table from anywhere else is.
#include "general/lang.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using quellix::TLanguageEx;

static void BM_LangFromBuiltInTable(benchmark::State& state)
{
    for (auto _ : state) {
        TLanguageEx lang;
        benchmark::DoNotOptimize(lang.Count());
    }
}
BENCHMARK(BM_LangFromBuiltInTable)->Unit(benchmark::kMillisecond);

static void BM_LangFromATableCheckedWhole(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("languages.txt"));
    QFile source(QString::fromLatin1(quellix::kLanguagesResource));
    QFile copy(path);
    if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) || copy.write(source.readAll()) <= 0) {
        state.SkipWithError("no copy of the table");
        return;
    }
    copy.close();
    for (auto _ : state) {
        TLanguageEx lang(path);
        benchmark::DoNotOptimize(lang.Count());
    }
}
BENCHMARK(BM_LangFromATableCheckedWhole)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
