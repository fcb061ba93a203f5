// Report writers on a year of hourly rows (8760 rows, 4 columns): the cost a
// saved list or an automatic report pays per format, written into memory. A month
// (744 rows) at the small size.
#include "bench/bench_size.h"
#include "reporting/csv.h"
#include "reporting/html.h"
#include "reporting/json.h"
#include "reporting/txt.h"
#include "reporting/xml.h"

#include <QBuffer>
#include <benchmark/benchmark.h>
#include <functional>
#include <memory>

using namespace quellix;

namespace {

// Takes a writer through one whole document in a fixed order: table, header, rows, end of table,
// finish. Each row writes its four values in the order of the header's columns, so a column added
// there needs a write in the loop too.
void WriteYear(TReportWriter& writer)
{
    writer.BeginTable(QStringLiteral("usage"), QStringLiteral("Usage Data"));
    writer.WriteHeader({QStringLiteral("Date"), QStringLiteral("Hour"), QStringLiteral("Received"),
                        QStringLiteral("Sent")});
    const TDateTime first = EncodeDate(2024, 1, 1);
    const int hours = bench::Sized(8760, 31 * 24);
    for (int hour = 0; hour < hours; ++hour) {
        writer.BeginRow();
        // Integer division gives the day and the remainder the hour: row 25 is 2 January, hour 1.
        // As 2024 is a leap year, 8760 rows end on 30 December, hour 23.
        writer.WriteDate(first + hour / 24);
        writer.WriteInteger(hour % 24);
        // The cast comes before the multiplication to keep it in 64 bits: the last row of the
        // year, 8759 * 1234567, is 10813572353, past what 32 bits hold.
        writer.WriteQWord(uint64_t(hour) * 1234567u);
        writer.WriteQWord(uint64_t(hour) * 76543u);
        writer.EndRow();
    }
    writer.EndTable();
    writer.Finish();
}

void Run(benchmark::State& state, const std::function<std::unique_ptr<TReportWriter>(QIODevice&)>& make)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        // A new buffer each time, so its growth is part of the measured cost and its size is that
        // of one report.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // The writer is a temporary that is destroyed at the end of this statement, before the
        // size is read and while the buffer it was given still exists.
        WriteYear(*make(buffer));
        bytes = buffer.size();
    }
    // The size of the last pass stands for each of them, since every pass writes the same rows.
    state.SetBytesProcessed(state.iterations() * bytes);
}

}  // namespace

static void BM_Text(benchmark::State& s) { Run(s, [](QIODevice& d) { return std::make_unique<TTextReportWriter>(d); }); }
static void BM_CSV(benchmark::State& s)
{
    Run(s, [](QIODevice& d) { return std::make_unique<TCSVReportWriter>(d, TTextEncoding::teUtf8, QLatin1Char(',')); });
}
static void BM_HTML(benchmark::State& s)
{
    Run(s, [](QIODevice& d) { return std::make_unique<THTMLReportWriter>(d, QStringLiteral("Quellix")); });
}
static void BM_XML(benchmark::State& s) { Run(s, [](QIODevice& d) { return std::make_unique<TXMLReportWriter>(d); }); }
static void BM_JSON(benchmark::State& s) { Run(s, [](QIODevice& d) { return std::make_unique<TJSONReportWriter>(d); }); }

BENCHMARK(BM_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CSV)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XML)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSON)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
