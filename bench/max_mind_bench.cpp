// The IP database reader beside libmaxminddb, the format's reference reader, on the
// same file: a country database of the real one's shape (continent, country and
// registered country with names in eight languages, keys and shared maps reached
// through pointers, some 1.7 million nodes) written by the tests' writer. Each
// lookup takes the next of a set of distinct addresses that all have a record, so
// no answer is ever asked for twice; "full record" decodes the whole record (our
// reader's flat record, libmaxminddb's entry data list), "country code" only the
// one value (our reader's path lookup, libmaxminddb's MMDB_get_value; "from whole
// record" is the record decoded whole and the code found in it). Without
// libmaxminddb only our reader runs. 4,000 networks at the small size.
#include "bench/bench_size.h"
#include "general/max_mind.h"
#include "support/mmdb_writer.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <random>
#include <string>
#include <vector>

#ifdef QX_BENCH_LIBMAXMINDDB
#include <maxminddb.h>
#endif

using namespace quellix;
using namespace quellix::test;

namespace {

const char* const kLanguages[] = {"de", "en", "es", "fr", "ja", "pt-BR", "ru", "zh-CN"};

struct TDatabase {
    QTemporaryDir Dir;
    QString File;
    std::vector<QString> V4, V6;  // distinct addresses, each inside a network with a record
    std::vector<std::string> V4Text, V6Text;
};

// Writes the database and picks the addresses.
TDatabase& Database()
{
    static TDatabase database;
    static TDatabase* db = [] {
        TDatabase* d = &database;
        using namespace mm;
        TMMDBWriter w(28, 6);
        // Keys and names once each; records point at them, as the real writer does.
        std::map<QByteArray, uint32_t> strings;
        const auto str = [&](const QByteArray& text) {
            auto it = strings.find(text);
            if (it == strings.end())
                it = strings.emplace(text, w.AddData(String(text))).first;
            return Pointer(it->second);
        };
        const auto names = [&](const QByteArray& base) {
            std::vector<std::pair<QByteArray, QByteArray>> members;
            for (const char* lang : kLanguages)
                members.emplace_back(str(lang), str(base + " (" + lang + ")"));
            return Map(members);
        };
        std::vector<uint32_t> continents;
        for (const char* code : {"AF", "AN", "AS", "EU", "NA", "OC", "SA"})
            continents.push_back(w.AddData(Map({{str("code"), str(code)},
                                                {str("geoname_id"), UInt32(6255146u + continents.size())},
                                                {str("names"), names(QByteArray("Continent ") + code)}})));
        std::vector<uint32_t> records;
        for (int i = 0; i < 250; ++i) {
            const QByteArray iso{static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)};
            const auto country = [&] {
                return Map({{str("geoname_id"), UInt32(2921044u + static_cast<uint32_t>(i))},
                            {str("iso_code"), str(iso)},
                            {str("names"), names("Country " + iso)}});
            };
            const uint32_t countryMap = w.AddData(country());
            records.push_back(w.AddData(Map({{str("continent"), Pointer(continents[i % continents.size()])},
                                             {str("country"), Pointer(countryMap)},
                                             {str("registered_country"), Pointer(countryMap)}})));
        }

        const int v4Networks = bench::Sized(130000, 3000);
        const int v6Networks = bench::Sized(45000, 1000);
        std::mt19937 random(7);
        std::uniform_int_distribution<uint32_t> any;
        for (int i = 0; i < v4Networks; ++i) {
            const uint32_t a = any(random) & 0xFFFFFF00u;
            const int prefix = 16 + static_cast<int>(any(random) % 9);
            const uint32_t net = a & (0xFFFFFFFFu << (32 - prefix));
            const QString text = QStringLiteral("%1.%2.%3.%4")
                                     .arg(net >> 24)
                                     .arg((net >> 16) & 255)
                                     .arg((net >> 8) & 255)
                                     .arg(net & 255);
            w.Insert(text, prefix, records[any(random) % records.size()]);
            // An address inside it, different from every other one picked.
            const uint32_t host = net | (any(random) & ~(0xFFFFFFFFu << (32 - prefix)));
            d->V4.push_back(QStringLiteral("%1.%2.%3.%4")
                                .arg(host >> 24)
                                .arg((host >> 16) & 255)
                                .arg((host >> 8) & 255)
                                .arg(host & 255));
        }
        for (int i = 0; i < v6Networks; ++i) {
            const uint32_t a = 0x20000000u | (any(random) & 0x0FFFFFFFu);
            const uint32_t b = any(random);
            const QString net = QStringLiteral("%1:%2:%3::").arg(a >> 16, 0, 16).arg(a & 0xFFFF, 0, 16).arg(b >> 16, 0, 16);
            w.Insert(net, 48, records[any(random) % records.size()]);
            d->V6.push_back(QStringLiteral("%1:%2:%3:%4::%5")
                                .arg(a >> 16, 0, 16)
                                .arg(a & 0xFFFF, 0, 16)
                                .arg(b >> 16, 0, 16)
                                .arg(any(random) & 0xFFFF, 0, 16)
                                .arg(any(random) & 0xFFFF, 0, 16));
        }
        // Later networks may cover earlier ones: keep only addresses with a record.
        d->File = d->Dir.filePath(QStringLiteral("bench.mmdb"));
        QFile file(d->File);
        if (!file.open(QIODevice::WriteOnly) || file.write(w.Build()) < 0)
            abort();
        file.close();
        QFile in(d->File);
        in.open(QIODevice::ReadOnly);
        TMMDBReader reader(in);
        nlohmann::json data;
        const auto keep = [&](std::vector<QString>& list, std::vector<std::string>& text) {
            std::vector<QString> kept;
            for (const QString& a : list) {
                if (reader.Lookup(a, data)) {
                    kept.push_back(a);
                    text.push_back(a.toStdString());
                }
            }
            list = std::move(kept);
        };
        keep(d->V4, d->V4Text);
        keep(d->V6, d->V6Text);
        return d;
    }();
    return *db;
}

// What a lookup gives: the whole record; the country code, as the connections list
// asks for it, read as one path (only the keys on the way to it); the country code
// found in the record decoded whole.
enum class TWhat { FullRecord, CountryCode, CountryCodeFromWholeRecord };

void BM_Quellix(benchmark::State& state, bool v6, TWhat what)
{
    TDatabase& db = Database();
    QFile file(db.File);
    file.open(QIODevice::ReadOnly);
    TMMDBReader reader(file);
    const auto& list = v6 ? db.V6 : db.V4;
    size_t i = 0;
    TMMDBRecord record;
    for (auto _ : state) {
        const TMMDBEntry* code = nullptr;
        switch (what) {
        case TWhat::FullRecord:
            reader.Lookup(list[i], record);
            break;
        case TWhat::CountryCode:
            if (reader.LookupPath(list[i], {"country", "iso_code"}, record))
                code = &record.Entries.front();
            break;
        case TWhat::CountryCodeFromWholeRecord:
            if (reader.Lookup(list[i], record))
                code = record.Find({"country", "iso_code"});
            break;
        }
        benchmark::DoNotOptimize(record.Entries.data());
        benchmark::DoNotOptimize(code);
        if (++i == list.size())
            i = 0;
    }
    state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["nodes"] = reader.NodeCount();
}
BENCHMARK_CAPTURE(BM_Quellix, ipv4_full_record, false, TWhat::FullRecord);
BENCHMARK_CAPTURE(BM_Quellix, ipv6_full_record, true, TWhat::FullRecord);
BENCHMARK_CAPTURE(BM_Quellix, ipv4_country_code, false, TWhat::CountryCode);
BENCHMARK_CAPTURE(BM_Quellix, ipv6_country_code, true, TWhat::CountryCode);
BENCHMARK_CAPTURE(BM_Quellix, ipv4_country_code_from_whole_record, false, TWhat::CountryCodeFromWholeRecord);
BENCHMARK_CAPTURE(BM_Quellix, ipv6_country_code_from_whole_record, true, TWhat::CountryCodeFromWholeRecord);

// The same, the record turned into JSON as the reader's other lookup gives it.
void BM_QuellixJson(benchmark::State& state)
{
    TDatabase& db = Database();
    QFile file(db.File);
    file.open(QIODevice::ReadOnly);
    TMMDBReader reader(file);
    size_t i = 0;
    for (auto _ : state) {
        nlohmann::json data;
        reader.Lookup(db.V4[i], data);
        benchmark::DoNotOptimize(data);
        if (++i == db.V4.size())
            i = 0;
    }
    state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_QuellixJson)->Name("BM_Quellix/ipv4_full_record_as_json");

#ifdef QX_BENCH_LIBMAXMINDDB
void BM_LibMaxMindDB(benchmark::State& state, bool v6, bool full)
{
    TDatabase& db = Database();
    MMDB_s mmdb;
    if (MMDB_open(QFile::encodeName(db.File).constData(), MMDB_MODE_MMAP, &mmdb) != MMDB_SUCCESS) {
        state.SkipWithError("libmaxminddb cannot open the file");
        return;
    }
    const auto& list = v6 ? db.V6Text : db.V4Text;
    size_t i = 0;
    for (auto _ : state) {
        int gaiError = 0, mmdbError = 0;
        MMDB_lookup_result_s result = MMDB_lookup_string(&mmdb, list[i].c_str(), &gaiError, &mmdbError);
        if (result.found_entry) {
            if (full) {
                MMDB_entry_data_list_s* entries = nullptr;
                MMDB_get_entry_data_list(&result.entry, &entries);
                benchmark::DoNotOptimize(entries);
                MMDB_free_entry_data_list(entries);
            } else {
                MMDB_entry_data_s entry;
                MMDB_get_value(&result.entry, &entry, "country", "iso_code", nullptr);
                benchmark::DoNotOptimize(entry);
            }
        }
        if (++i == list.size())
            i = 0;
    }
    MMDB_close(&mmdb);
    state.counters["lookups/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_LibMaxMindDB, ipv4_full_record, false, true);
BENCHMARK_CAPTURE(BM_LibMaxMindDB, ipv6_full_record, true, true);
BENCHMARK_CAPTURE(BM_LibMaxMindDB, ipv4_country_code, false, false);
BENCHMARK_CAPTURE(BM_LibMaxMindDB, ipv6_country_code, true, false);
#endif

}  // namespace

BENCHMARK_MAIN();
