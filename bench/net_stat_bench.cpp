// The connections list at the size a busy computer reaches: 2,500 real TCP connections
// (5,000 endpoints and a listener) between public addresses on the loopback of a
// network namespace the benchmark makes for itself, refreshed as the window's
// one-second timer does: the table read from the kernel (with the owner scan of
// /proc), the row diff, the country look-up of the public peers on screen and the
// repaint of the visible rows. Printed beside it in the same run: a bare read of the
// same table, a refresh while 2 % of the connections are replaced each second, and
// the look-up of every public peer in a fresh flag cache (a scroll through the whole
// list). Needs root for the namespace; without it the loopback's 127.0.0.2/3 stand in
// (no public peers, so no look-ups). 50 connections at the small size.
#include "bench/bench_main.h"
#include "bench/bench_size.h"
#include "core/net_util.h"
#include "core/settings.h"
#include "gui/common_tree.h"
#include "gui/geo_location_cache.h"
#include "gui/net_stat.h"

#ifdef QX_BENCH_MMDB
#include "support/mmdb_writer.h"
#endif

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace quellix {
namespace {

// The benchmark's own connections, made once for the whole run.
class TBenchConnections {
public:
    static TBenchConnections& Get()
    {
        static TBenchConnections* connections = new TBenchConnections();  // lives to the end
        return *connections;
    }

    bool Public() const { return m_public; }
    int Count() const { return static_cast<int>(m_pairs.size()); }
    QString DatabaseFile() const { return m_dir.filePath(QStringLiteral("geolite2.mmdb")); }
    QString Error() const { return m_error; }

    // Closes `count` connections and opens as many new ones (new client addresses).
    void Replace(int count)
    {
        for (int i = 0; i < count && !m_pairs.empty(); ++i) {
            const size_t k = m_next++ % m_pairs.size();
            ::close(m_pairs[k].first);
            ::close(m_pairs[k].second);
            m_pairs[k] = Open(m_serial++);
        }
    }

private:
    TBenchConnections()
    {
        // Two sockets a connection and some spare.
        const int connections = bench::Sized(2500, 50);
        rlimit limit{static_cast<rlim_t>(2 * connections + 1024), static_cast<rlim_t>(2 * connections + 1024)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
        m_public = EnterOwnNamespace();
        m_server = m_public ? "8.8.8.8" : "127.0.0.2";
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in server = Address(m_server, 443);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0
            || ::listen(m_listener, 4096) != 0)
            m_error = QStringLiteral("listener: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        for (int i = 0; i < connections && m_error.isEmpty(); ++i)
            m_pairs.push_back(Open(m_serial++));
#ifdef QX_BENCH_MMDB
        QFile file(DatabaseFile());
        if (file.open(QIODevice::WriteOnly))
            file.write(test::MMDBSampleDatabase());
#endif
    }

    // A private network namespace for this thread (the benchmarks run on it) with its
    // loopback up and 8.8.8.0/24 and 81.0.0.0/8 answered locally there: the peers are
    // public addresses, the traffic never leaves the namespace.
    bool EnterOwnNamespace()
    {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0)
            return false;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        ::close(fd);
        if (!up)
            return false;
        // `ip` runs in this thread's namespace: the child is forked from it.
        for (const char* prefix : {"8.8.8.0/24", "81.0.0.0/8"})
            if (QProcess::execute(QStringLiteral("ip"), {"route", "add", "local", prefix, "dev", "lo"}) != 0)
                return false;
        return true;
    }

    static sockaddr_in Address(const char* text, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, text, &a.sin_addr);
        return a;
    }

    std::pair<int, int> Open(int serial)
    {
        // Every client its own address, so every server-side row has its own peer.
        const QByteArray from = m_public ? QStringLiteral("81.%1.%2.%3")
                                               .arg((serial >> 16) & 255)
                                               .arg((serial >> 8) & 255)
                                               .arg(serial & 255)
                                               .toLatin1()
                                         : QByteArray("127.0.0.3");
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = Address(from.constData(), 0);
        sockaddr_in server = Address(m_server, 443);
        if (::bind(client, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0
            || ::connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            m_error = QStringLiteral("connection %1: %2").arg(serial).arg(QString::fromLocal8Bit(std::strerror(errno)));
        return {client, ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)};
    }

    QTemporaryDir m_dir;
    bool m_public = false;
    const char* m_server = nullptr;
    int m_listener = -1;
    std::vector<std::pair<int, int>> m_pairs;
    size_t m_next = 0;
    int m_serial = 1;
    QString m_error;
};

// The window's own services over the kernel's table, with the benchmark's database.
class TBenchServices : public TNetStatServices {
public:
    QString GeoDatabaseFile() override { return TBenchConnections::Get().DatabaseFile(); }
    const TSettings& ViewSettings() override { return m_settings; }
    TSettings m_settings;
};

bool Ready(benchmark::State& state)
{
    TBenchConnections& c = TBenchConnections::Get();
    if (!c.Error().isEmpty()) {
        state.SkipWithError(c.Error().toStdString().c_str());
        return false;
    }
    return true;
}

// The table the window reads, with its filters, and nothing else.
void BM_NetStatBareRead(benchmark::State& state)
{
    if (!Ready(state))
        return;
    std::unique_ptr<TNetStat> table = TNetStat::CreatePlatform();
    table->HideUnowned = true;
    table->SortBy = 1;
    table->StateFilter = TcpStateBit(tsListen) | TcpStateBit(tsEstab);
    for (auto _ : state) {
        table->Update();
        benchmark::DoNotOptimize(table->Count());
    }
    state.counters["endpoints"] = table->Count();
}

struct TBenchWindow {
    TBenchWindow()
    {
        auto services = std::make_unique<TBenchServices>();
        services->m_settings.TrackMode = 1;
        Window = std::make_unique<TfmNetStat>(std::move(services));
        Window->tmUpdate.stop();
        Window->setAttribute(Qt::WA_DontShowOnScreen);
        Window->show();
        QCoreApplication::processEvents();
        Image = QImage(Window->stNetStat->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    }
    // The refresh and the repaint of the rows on screen, as one timer tick makes them.
    TNetStatRows::TCounts Tick()
    {
        const TNetStatRows::TCounts counts = Window->RefreshList();
        Window->stNetStat->viewport()->render(&Image);
        return counts;
    }
    std::unique_ptr<TfmNetStat> Window;
    QImage Image;
};

// One tick of the open window: read, diff, look-ups of new peers on screen, repaint.
void BM_NetStatRefresh(benchmark::State& state)
{
    if (!Ready(state))
        return;
    TBenchWindow w;
    w.Tick();  // the rows exist; from here on each tick finds them again
    TNetStatRows::TCounts counts;
    for (auto _ : state)
        counts = w.Tick();
    state.counters["rows"] = w.Window->Rows().Count();
    state.counters["unchanged"] = counts.Unchanged;
    state.counters["lookups"] = w.Window->FlagLookups();
    state.counters["public_peers"] = TBenchConnections::Get().Public();
}

// The same while 2 % of the connections are replaced between ticks: rows vanish and
// appear at the end of the list.
void BM_NetStatRefreshWithChurn(benchmark::State& state)
{
    if (!Ready(state))
        return;
    TBenchConnections& c = TBenchConnections::Get();
    TBenchWindow w;
    w.Tick();
    TNetStatRows::TCounts counts;
    for (auto _ : state) {
        state.PauseTiming();
        c.Replace(std::max(1, c.Count() / 50));
        state.ResumeTiming();
        counts = w.Tick();
    }
    state.counters["rows"] = w.Window->Rows().Count();
    state.counters["added"] = counts.Added;
    state.counters["removed"] = counts.Removed;
}

// The first open of the window: every row new, the first screen's flags looked up
// and painted (the window's creation reads and fills the list).
void BM_NetStatFirstRefresh(benchmark::State& state)
{
    if (!Ready(state))
        return;
    for (auto _ : state) {
        auto w = std::make_unique<TBenchWindow>();
        w->Window->stNetStat->viewport()->render(&w->Image);
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
}

// Every public peer of the table looked up in a fresh cache: what scrolling through
// the whole list once costs in look-ups.
void BM_NetStatCountryLookups(benchmark::State& state)
{
    if (!Ready(state))
        return;
    std::unique_ptr<TNetStat> table = TNetStat::CreatePlatform();
    table->HideUnowned = true;
    table->StateFilter = TcpStateBit(tsListen) | TcpStateBit(tsEstab);
    table->Update();
    QStringList peers;
    for (const auto& item : *table)
        if (NeedsCountryLookup(item->RemoteAddr))
            peers << IPAddrToStr(NormalizeIPAddr(item->RemoteAddr));
    peers.removeDuplicates();
    int flags = 0;
    for (auto _ : state) {
        TGeoLocationCache cache(nullptr, TBenchConnections::Get().DatabaseFile());
        flags = 0;
        for (const QString& peer : peers)
            flags += cache.GetImageIndex(peer) >= 0;
    }
    state.counters["peers"] = peers.size();
    state.counters["with_flag"] = flags;
    state.SetItemsProcessed(state.iterations() * peers.size());
}

BENCHMARK(BM_NetStatBareRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetStatRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetStatRefreshWithChurn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetStatFirstRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetStatCountryLookups)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quellix

int main(int argc, char** argv)
{
    return quellix::bench::RunBenchmarksWith<QApplication>(argc, argv);
}
