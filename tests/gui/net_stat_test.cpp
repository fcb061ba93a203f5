// The connections list: the row diff between refreshes (unchanged, state change,
// vanished, rate-only change, endpoints whose old 32-bit hash collides; a refresh
// that changes no row repaints nothing), the find box's caret resting while nobody
// types, the cells'
// texts, the tracker's rates found per endpoint, the country look-up kept away from
// private addresses and made once per address, the find box, Escape and a language
// switch while open, and the window over real connections in a namespace of the
// test's own (looked at light and dark).
#include "gui/net_stat.h"

#include "core/formatter.h"
#include "core/geo_location.h"
#include "general/url_client.h"
#include "core/process_track.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "gui/common_tree.h"
#include "gui/form_translation.h"
#include "gui/geo_location_cache.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "support/mmdb_writer.h"
#include "support/netns.h"
#include "support/paint_counter.h"
#include "support/python_process.h"
#include "support/qt_print.h"
#include "support/wait_until.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quellix;
using namespace quellix::test;

namespace {

// Parses the literal into the table's address type. Because the function returns a value it can
// only use EXPECT: a mistyped literal fails the test and names the text, but the caller goes on
// with whatever the parser left in addr.
TIPAddr Addr(const char* text)
{
    TIPAddr addr;
    EXPECT_TRUE(IPAddrFromStr(QString::fromLatin1(text), addr)) << text;
    return addr;
}

// Fills an item as a table read would hold it. The state goes in unchecked, so a UDP entry has to
// be passed tsNone, and an IPv6 address is written without brackets, which the cell text adds.
TNetStatItem Endpoint(uint8_t protocol, const char* local, uint16_t localPort, const char* remote,
                      uint16_t remotePort, TNetStatTcpState state, uint32_t pid, const char* name,
                      const char* path)
{
    TNetStatItem item;
    item.Protocol = protocol;
    item.LocalAddr = Addr(local);
    item.LocalPort = localPort;
    item.RemoteAddr = Addr(remote);
    item.RemotePort = remotePort;
    item.State = state;
    item.PID = pid;
    item.ModuleName = QString::fromLatin1(name);
    item.ModulePath = QString::fromLatin1(path);
    return item;
}

// The defaults describe one owned, established connection. Process id 100 matters beyond this
// helper: the rate tests register their process under 100, and TFakeServices describes that id
// alone.
TNetStatItem Tcp(const char* local, uint16_t localPort, const char* remote, uint16_t remotePort,
                 TNetStatTcpState state = tsEstab, uint32_t pid = 100, const char* name = "curl",
                 const char* path = "/usr/bin/curl")
{
    return Endpoint(kProtocolTcp, local, localPort, remote, remotePort, state, pid, name, path);
}

// A table whose endpoints the test sets; the window's filters apply as on the platform's.
class TFakeTable : public TNetStat {
public:
    // Shares the vector with the test instead of copying it, so a test changes the "kernel's
    // table" by editing the vector and the next Update sees the edit.
    explicit TFakeTable(std::shared_ptr<std::vector<TNetStatItem>> items) : m_items(std::move(items)) {}
    // Hands the entries over one at a time through the base's Add, the same way TNamespaceTable
    // does with real ones, so duplicates and unowned entries in the vector reach the code under
    // test.
    void Refresh() override
    {
        for (const TNetStatItem& i : *m_items)
            Add(i.LocalAddr, i.RemoteAddr, i.LocalPort, i.RemotePort, i.Protocol, i.State, i.PID, i.ModuleName,
                i.ModulePath);
    }

private:
    std::shared_ptr<std::vector<TNetStatItem>> m_items;
};

// --- the row diff ------------------------------------------------------------------------

TEST(NetStatRows, RefreshesAddRemoveAndRepaintOnlyWhatChanged)
{
    auto items = std::make_shared<std::vector<TNetStatItem>>();
    TFakeTable table(items);
    TNetStatRows rows;
    // The local port is enough as a key because the fixture's three endpoints use 5000, 80 and 53.
    // The variants of a all keep 5000, so a rate given for that port reaches whichever of them is
    // in the table.
    std::map<uint16_t, TRatePair> rates;  // by local port
    QStringList log;
    // Gives log entries such as "5000/ESTABLISHED". UDP has no state text, so its protocol stands
    // in for the empty string and the entry reads "53/UDP".
    auto label = [](const TNetStatItemEx& i) {
        return QStringLiteral("%1/%2").arg(i.LocalPort).arg(i.GetStateText().isEmpty() ? "UDP" : i.GetStateText());
    };
    TNetStatRows::TEvents events;
    // The handlers only write to the log, in call order. That order is needed further down, where
    // removals are required to come before additions.
    events.OnAdded = [&](TNetStatItemEx& i) { log << "add " + label(i); };
    events.OnRemoving = [&](TNetStatItemEx& i) { log << "remove " + label(i); };
    events.OnRatesChanged = [&](TNetStatItemEx& i) { log << "repaint " + label(i); };

    const TNetStatItem a = Tcp("192.168.1.5", 5000, "93.184.216.34", 443);
    // This variant and the two after it each differ from a in a single field (state, process id,
    // module path), so a step that expects a new row shows that this one field is part of a row's
    // identity.
    TNetStatItem aClosing = a;
    aClosing.State = tsCloseWait;
    const TNetStatItem b = Tcp("0.0.0.0", 80, "0.0.0.0", 0, tsListen, 200, "nginx", "/usr/sbin/nginx");
    const TNetStatItem c = Endpoint(kProtocolUdp, "0.0.0.0", 53, "0.0.0.0", 0, tsNone, 300, "dnsmasq", "/usr/sbin/dnsmasq");
    TNetStatItem aOtherPid = a;
    aOtherPid.PID = 101;
    TNetStatItem aOtherPath = a;
    aOtherPath.ModulePath = "/opt/curl";

    // One refresh: the table and rates it reads, then the events and counts it must give. The
    // steps share one TNetStatRows, so each starts from the rows the step before left behind;
    // moving or removing a step changes what the later ones should expect.
    struct Step {
        const char* what;
        std::vector<TNetStatItem> table;
        std::map<uint16_t, TRatePair> rates;
        QStringList log;
        int added, removed, repainted, unchanged, rows;
    };
    // In the "vanished" step nginx leaves and the rates are empty again. The CLOSE_WAIT row was
    // added with 2048/10, so falling to 0/0 repaints it: 1 removed, 1 repainted, 1 unchanged, 2
    // rows. In the "listed twice alike" step the unchanged count is 3 with only 2 rows, because it
    // counts table entries and not rows.
    const Step steps[] = {
        {"first read", {a, b, c}, {}, {"add 5000/ESTABLISHED", "add 80/LISTENING", "add 53/UDP"}, 3, 0, 0, 0, 3},
        {"unchanged", {a, b, c}, {}, {}, 0, 0, 0, 3, 3},
        {"rate-only change", {a, b, c}, {{5000, {2048, 10}}}, {"repaint 5000/ESTABLISHED"}, 0, 0, 1, 2, 3},
        {"same rates again", {a, b, c}, {{5000, {2048, 10}}}, {}, 0, 0, 0, 3, 3},
        {"state change: a new row", {aClosing, b, c}, {{5000, {2048, 10}}},
         {"remove 5000/ESTABLISHED", "add 5000/CLOSE_WAIT"}, 1, 1, 0, 2, 3},
        {"vanished", {aClosing, c}, {}, {"remove 80/LISTENING", "repaint 5000/CLOSE_WAIT"}, 0, 1, 1, 1, 2},
        {"another process id: a new row", {aOtherPid, c}, {}, {"remove 5000/CLOSE_WAIT", "add 5000/ESTABLISHED"}, 1, 1, 0, 1, 2},
        {"another module path: a new row", {aOtherPath, c}, {}, {"remove 5000/ESTABLISHED", "add 5000/ESTABLISHED"}, 1, 1, 0, 1, 2},
        {"listed twice alike: one row", {aOtherPath, aOtherPath, c}, {}, {}, 0, 0, 0, 3, 2},
        {"all gone", {}, {}, {"remove 5000/ESTABLISHED", "remove 53/UDP"}, 0, 2, 0, 0, 0},
    };
    for (const Step& s : steps) {
        *items = s.table;
        rates = s.rates;
        log.clear();
        // Apply works on what the table holds, so the table has to be read again first; otherwise
        // the step would compare the previous entries with themselves.
        table.Update();
        // The count() test keeps operator[] from inserting a port that has no rate. Such an
        // endpoint gets a zero pair, which is also how a rate that has stopped reaches its row.
        const TNetStatRows::TCounts counts = rows.Apply(
            table, [&](const TNetStatItem& i) { return rates.count(i.LocalPort) ? rates[i.LocalPort] : TRatePair{}; },
            events);
        // Sorts a copy, because the unsorted log is still needed for the check that no removal
        // follows an addition.
        QStringList sorted = log;
        QStringList expected = s.log;
        // Removals come first; the order among removals follows the map's buckets.
        EXPECT_EQ(sorted.filter("remove").size(), expected.filter("remove").size()) << s.what;
        // With both sides sorted the comparison covers which events came and how often, and leaves
        // out an order that depends on hashing.
        std::sort(sorted.begin(), sorted.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected) << s.what;
        // No removal after an addition.
        const auto firstAdd = std::find_if(log.begin(), log.end(), [](const QString& e) { return e.startsWith("add"); });
        // When a step adds nothing, firstAdd is the end of the log, the searched range is empty
        // and the check holds by itself.
        EXPECT_TRUE(std::none_of(firstAdd, log.end(), [](const QString& e) { return e.startsWith("remove"); })) << s.what;
        EXPECT_EQ(counts.Added, s.added) << s.what;
        EXPECT_EQ(counts.Removed, s.removed) << s.what;
        EXPECT_EQ(counts.Repainted, s.repainted) << s.what;
        EXPECT_EQ(counts.Unchanged, s.unchanged) << s.what;
        EXPECT_EQ(rows.Count(), s.rows) << s.what;
    }
}

TEST(NetStatRows, EndpointsWhoseOldHashCollidesKeepTheirOwnRows)
{
    // Two connections of one program that differ in local port and process id and yet
    // share the 32-bit hash the rows were once keyed by.
    const TNetStatItem x = Tcp("192.168.1.5", 37367, "93.184.216.34", 443, tsEstab, 1791303);
    const TNetStatItem y = Tcp("192.168.1.5", 18838, "93.184.216.34", 443, tsEstab, 1810857);
    // Everything after this depends on the collision. If the hash function changes, the pair no
    // longer collides and new values have to be found, or the test would pass without testing
    // anything.
    ASSERT_EQ(x.GetHashCode(), y.GetHashCode()) << "the fixture must collide";
    auto items = std::make_shared<std::vector<TNetStatItem>>(std::vector<TNetStatItem>{x, y});
    TFakeTable table(items);
    table.Update();
    TNetStatRows rows;
    // No rate source and no handlers are passed: this test looks at the counts and at Find only.
    const auto counts = rows.Apply(table, {}, {});
    EXPECT_EQ(counts.Added, 2);
    EXPECT_EQ(rows.Count(), 2);
    // Both pointers are asserted first because the next lines dereference them. Comparing the
    // process ids then shows that each key leads to its own row and not to the other one with the
    // same hash.
    ASSERT_NE(rows.Find(x), nullptr);
    ASSERT_NE(rows.Find(y), nullptr);
    EXPECT_EQ(rows.Find(x)->PID, 1791303u);
    EXPECT_EQ(rows.Find(y)->PID, 1810857u);
    // One of them goes: the other keeps its row.
    items->pop_back();
    // pop_back took y, the last element, so the next Apply has to remove y's row and keep x's
    // although their hashes are equal.
    table.Update();
    const auto after = rows.Apply(table, {}, {});
    EXPECT_EQ(after.Removed, 1);
    EXPECT_EQ(after.Unchanged, 1);
    EXPECT_NE(rows.Find(x), nullptr);
    EXPECT_EQ(rows.Find(y), nullptr);
}

// --- cells ---------------------------------------------------------------------------------

TEST(NetStatCells, TextsOfEveryColumn)
{
    Lang().SetLanguage(QStringLiteral("English"));
    // The unit setting is shared by the whole process and FormatRate depends on it, so it is fixed
    // here instead of relying on what an earlier test left.
    Settings().DisplayUnit = 0;
    TNetStatItemEx tcp;
    // Assigning through the base reference sets the endpoint part alone and leaves the rates of
    // the extended item at their defaults.
    static_cast<TNetStatItem&>(tcp) = Tcp("192.168.1.5", 5000, "93.184.216.34", 443);
    TNetStatItemEx v6;
    static_cast<TNetStatItem&>(v6) = Tcp("2001:db8::5", 22, "2001:db8::7", 50000, tsListen);
    TNetStatItemEx udp;
    static_cast<TNetStatItem&>(udp) = Endpoint(kProtocolUdp, "0.0.0.0", 53, "0.0.0.0", 0, tsNone, 7, "", "/usr/sbin/dnsmasq");
    // Replaces the 7 passed above with an id that contains hex letters, so the expected "0x1a2b"
    // shows that the id is written in lower-case hexadecimal.
    udp.PID = 0x1a2b;
    // The same nameless UDP entry with process id 0: the application cell then reads "System"
    // instead of "Unknown" with a number.
    TNetStatItemEx system = udp;
    system.PID = 0;

    // The expected rate texts come from the formatter itself, so this test checks which rate lands
    // in which column and when it is shown, not how a number is written.
    const QString up1024 = Formatter().FormatRate(1024, QStringLiteral("\u25B2"));
    const QString down5000 = Formatter().FormatRate(5000, QStringLiteral("\u25BC"));
    ASSERT_TRUE(up1024.startsWith(QStringLiteral("\u25B2 ")));

    struct Case {
        const TNetStatItemEx* item;
        TRatePair rates;
        int column;
        QString text;
    };
    // A rate pair is {in, out}: the second value feeds Upload, the first Download. The smallest
    // rate shown is 1024, so 1023 gives an empty cell, as does a negative rate. The last case asks
    // for nscCount, one past the real columns, and must get an empty text.
    const Case cases[] = {
        {&tcp, {}, nscApplication, "curl"},
        {&udp, {}, nscApplication, "Unknown (0x1a2b)"},
        {&system, {}, nscApplication, "System"},
        {&tcp, {}, nscProtocol, "TCP"},
        {&udp, {}, nscProtocol, "UDP"},
        {&tcp, {}, nscLocalAddress, "192.168.1.5:5000"},
        {&tcp, {}, nscRemoteAddress, "93.184.216.34:443"},
        {&v6, {}, nscLocalAddress, "[2001:db8::5]:22"},
        {&v6, {}, nscRemoteAddress, "[2001:db8::7]:50000"},
        {&udp, {}, nscRemoteAddress, "*:*"},
        {&tcp, {}, nscState, "ESTABLISHED"},
        {&v6, {}, nscState, "LISTENING"},
        {&udp, {}, nscState, ""},
        {&tcp, {0, 1023}, nscUpload, ""},
        {&tcp, {0, 1024}, nscUpload, up1024},
        {&tcp, {1023, 0}, nscDownload, ""},
        {&tcp, {5000, 0}, nscDownload, down5000},
        {&tcp, {-5, -5}, nscDownload, ""},
        {&tcp, {}, nscCount, ""},
    };
    for (const Case& c : cases) {
        // Works on a copy, since several cases share one const item and differ only in their
        // rates.
        TNetStatItemEx item = *c.item;
        item.Rates = c.rates;
        EXPECT_EQ(NetStatCellText(item, c.column), c.text) << c.column << " " << c.text.toStdString();
    }
}

TEST(NetStatCells, RatesChangeOnlyWhenTheyDiffer)
{
    // A new item starts at 0/0, so reporting 0/0 is no change. After that, one differing half of
    // the pair is enough: going from 1/0 to 1/2 returns true.
    TNetStatItemEx item;
    EXPECT_FALSE(item.UpdateRates(0, 0));
    EXPECT_TRUE(item.UpdateRates(1, 0));
    EXPECT_FALSE(item.UpdateRates(1, 0));
    EXPECT_TRUE(item.UpdateRates(1, 2));
    EXPECT_EQ(item.Rates, (TRatePair{1, 2}));
}

TEST(NetStatCells, CountryLookUpOnlyForAddressesACountryOwns)
{
    const std::pair<const char*, bool> cases[] = {
        {"8.8.8.8", true},      {"81.2.3.4", true},     {"2001:db8::7", true},  {"::ffff:808:808", true},
        {"10.1.2.3", false},    {"172.16.0.1", false},  {"192.168.1.1", false}, {"127.0.0.1", false},
        {"127.0.0.2", false},   {"0.0.0.0", false},     {"0.1.2.3", false},     {"100.64.0.1", false},
        {"100.127.255.254", false}, {"100.128.0.1", true}, {"169.254.7.7", false}, {"224.0.0.251", false},
        {"255.255.255.255", false}, {"::", false},      {"::1", false},         {"fe80::1", false},
        {"fd00::1", false},     {"ff02::1", false},     {"::ffff:c0a8:1", false},
    };
    for (const auto& [text, wanted] : cases)
        EXPECT_EQ(NeedsCountryLookup(Addr(text)), wanted) << text;
}

TEST(ConnectionRates, AnEndpointFindsItsProcesssConnection)
{
    TProcessDict dict;
    // Adds one connection to the process with this id. The id argument is the key within that
    // process's connections, so calls for the same process need different ids.
    auto add = [&](uint32_t pid, uint64_t id, uint8_t protocol, const char* local, uint16_t lport, const char* remote,
                   uint16_t rport, int64_t in, int64_t out) {
        // Looks for the process first so that all four calls below build up one process 100; a new
        // one is made on the first call only.
        TProcessItem* p = dict.Find(TProcessKey(pid));
        if (!p) {
            auto process = std::make_unique<TProcessItem>();
            process->PID = pid;
            p = dict.Add(std::move(process));
        }
        TConnectionEndpoints e;
        e.Protocol = protocol;
        e.LocalAddr = Addr(local);
        e.LocalPort = lport;
        e.RemoteAddr = Addr(remote);
        e.RemotePort = rport;
        auto c = std::make_unique<TConnectionItem>(nullptr, e, TConnectionStart::csOpened);
        c->RateIn.Add(in);
        // A rate covers a finished second: Add books the bytes and NextSecond closes the second,
        // after which 3000 bytes are read back as a rate of 3000.
        c->RateIn.NextSecond();
        c->RateOut.Add(out);
        c->RateOut.NextSecond();
        p->Connections[id] = std::move(c);
    };
    add(100, 1, 6, "192.168.1.5", 5000, "93.184.216.34", 443, 3000, 40);
    add(100, 2, 17, "0.0.0.0", 5353, "0.0.0.0", 0, 700, 70);
    add(100, 3, 6, "::ffff:c0a8:105", 5001, "::ffff:808:808", 853, 9, 9);
    add(100, 0, 0, "0.0.0.0", 0, "0.0.0.0", 0, 1, 1);  // booked traffic: no endpoint
    TConnectionRates rates;
    rates.Read(dict);
    // Four connections were added, but the one with protocol 0 names no endpoint and must not
    // become an entry.
    EXPECT_EQ(rates.Count(), 3);

    struct Case {
        const char* what;
        TNetStatItem item;
        TRatePair expected;
    };
    const Case cases[] = {
        {"tcp", Tcp("192.168.1.5", 5000, "93.184.216.34", 443), {3000, 40}},
        {"another process", Tcp("192.168.1.5", 5000, "93.184.216.34", 443, tsEstab, 101), {}},
        {"another remote port", Tcp("192.168.1.5", 5000, "93.184.216.34", 444), {}},
        {"udp against the table's unspecified peer",
         Endpoint(kProtocolUdp, "0.0.0.0", 5353, "::", 0, tsNone, 100, "a", "/a"), {700, 70}},
        {"udp port as tcp", Tcp("0.0.0.0", 5353, "0.0.0.0", 0), {}},
        {"mapped addresses as IPv4", Tcp("192.168.1.5", 5001, "8.8.8.8", 853), {9, 9}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rates.Find(c.item), c.expected) << c.what;
}

// --- the window ----------------------------------------------------------------------------

class TFakeServices : public TNetStatServices {
public:
    // Shared with the fake table, so a test can change the endpoints through m_services after the
    // window has been built.
    std::shared_ptr<std::vector<TNetStatItem>> Items = std::make_shared<std::vector<TNetStatItem>>();
    // When set, it makes the table in place of TFakeTable; the live test uses this to read real
    // sockets.
    std::function<std::unique_ptr<TNetStat>()> Table;
    // Not owned. While it is null ReadRates adds nothing and the rows have no rates.
    TProcessDict* Rates = nullptr;
    TSettings View;
    QString Database;
    QString FetchUrl;  // where the link downloads from
    // Answers whether a downloaded database could be stored; with false the window must not offer
    // the link.
    bool Writable = true;
    // What the window asked the desktop to do, one line per call in call order, instead of opening
    // a file manager, a browser or a message box.
    QStringList Log;

    // Chooses between the two sources when the window asks for its table, which is why Open runs
    // the test's set-up before it builds the window.
    std::unique_ptr<TNetStat> CreateTable() override
    {
        return Table ? Table() : std::make_unique<TFakeTable>(Items);
    }
    void ReadRates(TConnectionRates& rates) override
    {
        if (Rates)
            rates.Read(*Rates);
    }
    QString ProcessDescription(uint32_t pid) override { return pid == 100 ? QStringLiteral("Transfer tool") : QString(); }
    const TSettings& ViewSettings() override { return View; }
    QString GeoDatabaseFile() override { return Database; }
    bool CanDownloadGeoDatabase() override { return Writable; }
    // Downloads to the same path that GeoDatabaseFile reports, so a finished download is found
    // where the window looks for its database.
    std::unique_ptr<TGeoLocationFetcher> CreateFetcher() override
    {
        auto fetcher = std::make_unique<TGeoLocationFetcher>(FetchUrl, Database);
        fetcher->ConfigureClient = [](TUrlClient& client) { client.Timeout = 10; };
        return fetcher;
    }
    void OpenFileLocation(const QString& path) override { Log << "open " + path; }
    void SearchWeb(const QString& text) override { Log << "search " + text; }
    void ShowError(QWidget*, const QString& text) override { Log << "error " + text; }
};

// Builds the window over fake services and a small sample database in a temporary folder. Tests
// call Open, change m_services->Items and refresh by hand.
class NetStatWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        Lang().SetLanguage(QStringLiteral("English"));
        Settings().DisplayUnit = 0;
        ASSERT_TRUE(m_dir.isValid());
        m_database = m_dir.filePath("geolite2.mmdb");
        // The file object is local, so it is flushed and closed when SetUp returns, before a test
        // opens a window that reads the database.
        QFile f(m_database);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(MMDBSampleDatabase());
    }
    void TearDown() override
    {
        // The QPointer is null when the test or the window itself has already deleted the window,
        // and deleting null does nothing. This runs before the fixture's members go, so the
        // temporary folder still exists while the window is taken down.
        delete m_window.data();
        // The language belongs to the whole process. A test that stops at a failed ASSERT while
        // German is set would otherwise pass it on to the next one.
        Lang().SetLanguage(QStringLiteral("English"));
    }

    // Builds the window with setUp applied first, because tables, columns and the link are decided
    // from the services at construction. The list is filled on return. A second call replaces
    // m_window without deleting the old window, so a test that opens several deletes each one
    // first.
    TfmNetStat* Open(std::function<void(TFakeServices&)> setUp = {})
    {
        auto services = std::make_unique<TFakeServices>();
        services->Database = m_database;
        services->View.TrackMode = 1;
        services->View.SendColor = 0x0000FF;
        services->View.RecvColor = 0x00AA00;
        // The window takes ownership of the services further down; this plain pointer stays usable
        // only as long as the window lives.
        m_services = services.get();
        if (setUp)
            setUp(*services);
        m_window = new TfmNetStat(std::move(services));
        m_window->tmUpdate.stop();  // the test refreshes
        return m_window;
    }

    // The visible rows' cells of a column, in row order.
    QStringList Column(int column)
    {
        QStringList texts;
        TCommonTree& tree = *m_window->stNetStat;
        // Leaves out the rows the find box hides, so the result is what a user would see, in the
        // tree's sorted order.
        for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNext(node))
            if (tree.IsVisible(node) && !tree.IsFiltered(node))
                texts << m_window->GetCellText(node, column);
        return texts;
    }

    // Finds the first row with this local endpoint text, also one hidden by the filter, or returns
    // null. A listener and its accepted connection share a local endpoint, so tests with such
    // pairs must look at the state as well.
    PVirtualNode RowOf(const QString& localEndpoint)
    {
        TCommonTree& tree = *m_window->stNetStat;
        for (PVirtualNode node = tree.GetFirst(); node; node = tree.GetNext(node))
            if (m_window->GetCellText(node, nscLocalAddress) == localEndpoint)
                return node;
        return nullptr;
    }

    QTemporaryDir m_dir;
    QString m_database;
    TFakeServices* m_services = nullptr;
    // Turns null when the window deletes itself, which is how the closing tests see that it is
    // really gone.
    QPointer<TfmNetStat> m_window;
};

TEST_F(NetStatWindow, ListsOwnedListeningAndEstablishedEndpointsWithTheirRates)
{
    // Declared before the window and still empty: the services keep its address, so the process
    // added later is picked up by the next refresh without any further wiring.
    TProcessDict dict;
    TfmNetStat* w = Open([&](TFakeServices& s) {
        *s.Items = {
            Tcp("192.168.1.5", 5000, "93.184.216.34", 443),
            Tcp("192.168.1.5", 5001, "93.184.216.34", 443, tsSynSent),
            Tcp("127.0.0.1", 6000, "127.0.0.1", 6001),
            Tcp("192.168.1.5", 5002, "93.184.216.34", 443, tsEstab, 0, "", ""),  // unowned
            Tcp("0.0.0.0", 80, "0.0.0.0", 0, tsListen, 200, "nginx", "/usr/sbin/nginx"),
            Endpoint(kProtocolUdp, "0.0.0.0", 53, "0.0.0.0", 0, tsNone, 300, "dnsmasq", "/usr/sbin/dnsmasq"),
            Tcp("192.168.1.5", 5003, "8.8.8.8", 853, tsTimeWait),
        };
        s.Rates = &dict;
    });
    EXPECT_EQ(Column(nscApplication), (QStringList{"curl", "dnsmasq", "nginx"}));
    EXPECT_EQ(Column(nscState), (QStringList{"ESTABLISHED", "", "LISTENING"}));
    EXPECT_EQ(w->Rows().Count(), 3);

    // The connection entering ESTABLISHED shows up as a new row.
    (*m_services->Items)[1].State = tsEstab;
    // The tracker's rates of the curl connection.
    auto process = std::make_unique<TProcessItem>();
    process->PID = 100;
    // The fields go in the order local address, remote address, local port, remote port, protocol.
    // They have to equal the curl entry above, and the process id 100 too, or the rates would not
    // find their row.
    TConnectionEndpoints e{Addr("192.168.1.5"), Addr("93.184.216.34"), 5000, 443, 6};
    auto c = std::make_unique<TConnectionItem>(nullptr, e, TConnectionStart::csOpened);
    c->RateIn.Add(4096);
    c->RateIn.NextSecond();
    c->RateOut.Add(1023);
    c->RateOut.NextSecond();
    process->Connections[1] = std::move(c);
    dict.Add(std::move(process));
    // Port 5001 is now established and is added, port 5000 gets its first rates and is repainted,
    // and nginx and dnsmasq are unchanged.
    const TNetStatRows::TCounts counts = w->RefreshList();
    EXPECT_EQ(counts.Added, 1);
    EXPECT_EQ(counts.Repainted, 1);
    EXPECT_EQ(counts.Unchanged, 2);
    ASSERT_NE(RowOf("192.168.1.5:5001"), nullptr);
    EXPECT_EQ(w->GetCellText(RowOf("192.168.1.5:5000"), nscDownload), Formatter().FormatRate(4096, "\u25BC"));
    // 1023 bytes sent are below the 1024 from which a rate is shown, so this cell stays empty
    // while the row counts as repainted for its download.
    EXPECT_EQ(w->GetCellText(RowOf("192.168.1.5:5000"), nscUpload), "");

    // Download before Upload unless the settings put upload first; both shown while
    // applications are tracked.
    TVirtualTreeColumns& columns = w->stNetStat->Header().Columns();
    // The index picks a column by its constant, whereas Position is its place on the screen;
    // reordering changes the second and not the first.
    EXPECT_LT(columns[nscDownload]->Position(), columns[nscUpload]->Position());
    EXPECT_TRUE(columns[nscUpload]->Visible());
    EXPECT_TRUE(columns[nscDownload]->Visible());

    // The popup: the window's three actions, then the list's copy and save items.
    QStringList popup;
    for (QAction* a : w->pmNetstat->actions())
        if (!a->isSeparator())
            popup << a->text();
    EXPECT_EQ(popup, (QStringList{"Properties", "Open File Location", "Search the Web", "Copy Row", "Copy All",
                                  "Save to File"}));

    // The actions work on the first selected row.
    w->stNetStat->ClearSelection();
    // The actions' enabled state is brought up to date on request and not by the selection change,
    // so it has to be called again after each change.
    UpdateMenuActions(*w->pmNetstat);
    EXPECT_FALSE(w->acProperties->isEnabled());
    w->stNetStat->SetSelected(RowOf("192.168.1.5:5000"), true);
    UpdateMenuActions(*w->pmNetstat);
    EXPECT_TRUE(w->acProperties->isEnabled());
    w->acOpenLocation->trigger();
    w->acSearchWeb->trigger();
    // Opening the location passes on the module's full path, the web search only its name.
    EXPECT_EQ(m_services->Log, (QStringList{"open /usr/bin/curl", "search curl"}));
    // Called directly because the test needs the returned window: it must exist for a selected row
    // and is closed again here.
    QWidget* properties = w->acPropertiesExecute();
    ASSERT_NE(properties, nullptr);
    properties->close();
}

// The menu acts on the row under the pointer: a right click outside the selection
// selects that row alone, one on a selected row keeps the whole selection.
TEST_F(NetStatWindow, ARightClickSelectsTheRowUnderThePointer)
{
    TfmNetStat* w = Open([&](TFakeServices& s) {
        *s.Items = {
            Tcp("192.168.1.5", 5000, "93.184.216.34", 443),
            Tcp("0.0.0.0", 80, "0.0.0.0", 0, tsListen, 200, "nginx", "/usr/sbin/nginx"),
            Endpoint(kProtocolUdp, "0.0.0.0", 53, "0.0.0.0", 0, tsNone, 300, "dnsmasq", "/usr/sbin/dnsmasq"),
        };
    });
    // Row rectangles and mouse positions only make sense once the list has been laid out on
    // screen, hence the wait before the first press.
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    TCommonTree* tree = w->stNetStat;
    // Sends the press without a release, so what the assertions see is the effect of the press
    // itself. The rectangle is taken in viewport coordinates, and the viewport receives the event.
    const auto rightPress = [&](PVirtualNode node) {
        const QRect r = tree->GetDisplayRect(node, 0, false);
        QTest::mousePress(tree->viewport(), Qt::RightButton, {}, r.center());
    };
    // Sorted, so the result does not depend on the order in which the rows were selected.
    const auto selected = [&] {
        QStringList rows;
        for (PVirtualNode node : tree->SelectedNodes(false))
            rows << w->GetCellText(node, nscApplication);
        rows.sort();
        return rows;
    };
    PVirtualNode curl = RowOf("192.168.1.5:5000");
    PVirtualNode nginx = RowOf("0.0.0.0:80");
    ASSERT_NE(curl, nullptr);
    ASSERT_NE(nginx, nullptr);
    tree->ClearSelection();
    UpdateMenuActions(*w->pmNetstat);
    EXPECT_FALSE(w->acProperties->isEnabled());

    rightPress(nginx);
    EXPECT_EQ(selected(), QStringList{"nginx"});
    EXPECT_EQ(tree->FocusedNode(), nginx);
    UpdateMenuActions(*w->pmNetstat);
    EXPECT_TRUE(w->acProperties->isEnabled());

    // Adds curl to the nginx selection, so two rows are selected when the next press lands on one
    // of them.
    tree->SetSelected(curl, true);
    rightPress(curl);
    EXPECT_EQ(selected(), (QStringList{"curl", "nginx"})) << "a selected row keeps the selection";

    PVirtualNode dnsmasq = RowOf("0.0.0.0:53");
    ASSERT_NE(dnsmasq, nullptr);
    rightPress(dnsmasq);
    EXPECT_EQ(selected(), QStringList{"dnsmasq"});
    // Ends the press so that no mouse button is left held down for whatever runs next.
    QTest::mouseRelease(tree->viewport(), Qt::RightButton, {}, tree->GetDisplayRect(dnsmasq, 0, false).center());
}

TEST_F(NetStatWindow, TrackingByAdaptersHidesTheRateColumnsAndUploadFirstIsKept)
{
    // Mode 0 tracks by adapter, where no connection has rates of its own, while the display order
    // asks for upload first.
    TfmNetStat* w = Open([](TFakeServices& s) {
        s.View.TrackMode = 0;
        s.View.DisplayOrder = 1;
    });
    TVirtualTreeColumns& columns = w->stNetStat->Header().Columns();
    EXPECT_FALSE(columns[nscUpload]->Visible());
    EXPECT_FALSE(columns[nscDownload]->Visible());
    // Hidden columns keep their positions, so the order is already right when tracking by
    // application shows them again.
    EXPECT_LT(columns[nscUpload]->Position(), columns[nscDownload]->Position());
}

TEST_F(NetStatWindow, FlagsOnlyForPublicAddressesEachLookedUpOnce)
{
    TfmNetStat* w = Open([](TFakeServices& s) {
        *s.Items = {
            Tcp("192.168.1.5", 5000, "8.8.8.8", 443),
            Tcp("192.168.1.5", 5001, "8.8.8.8", 853),
            Tcp("192.168.1.5", 5002, "::ffff:808:808", 80),
            Tcp("192.168.1.5", 5003, "81.2.3.4", 443),
            Tcp("192.168.1.5", 5004, "9.9.9.9", 443),  // no record: no flag
            Tcp("192.168.1.5", 5005, "10.1.2.3", 443),
            Tcp("192.168.1.5", 5006, "192.168.1.1", 443),
            Tcp("192.168.1.5", 5007, "127.0.0.2", 443),
            Tcp("192.168.1.5", 5008, "100.64.0.1", 443),
            Tcp("fe80::5", 5009, "fe80::1", 443),
        };
    });
    ASSERT_TRUE(w->GeoCache().Available());
    EXPECT_FALSE(w->lbEnableGeolocation->isVisibleTo(w)) << "a database is there: no offer";
    struct Case {
        const char* local;
        bool flag;
    };
    const Case cases[] = {
        {"192.168.1.5:5000", true}, {"192.168.1.5:5001", true}, {"192.168.1.5:5002", true},
        {"192.168.1.5:5003", true}, {"192.168.1.5:5004", false}, {"192.168.1.5:5005", false},
        {"192.168.1.5:5006", false}, {"192.168.1.5:5007", false}, {"192.168.1.5:5008", false},
        {"[fe80::5]:5009", false},
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& c : cases) {
            PVirtualNode node = RowOf(c.local);
            ASSERT_NE(node, nullptr) << c.local;
            // Reset for each row, so an index left over from the previous one cannot pass for this
            // row's flag.
            int index = -1;
            TVTImageList* list = w->CellImage(node, nscRemoteAddress, index);
            EXPECT_EQ(list != nullptr && index >= 0, c.flag) << c.local;
            EXPECT_EQ(w->CellImage(node, nscProtocol, index), nullptr);
            index = -1;
            EXPECT_NE(w->CellImage(node, nscApplication, index), nullptr) << "the application's icon";
            EXPECT_GE(index, 0);
        }
    // 8.8.8.8 (once, mapped or not), 81.2.3.4 and 9.9.9.9: three look-ups in two passes.
    EXPECT_EQ(w->FlagLookups(), 3);

    // The painted window asks the same way.
    w->resize(TfmNetStat::kWidth, TfmNetStat::kHeight);
    // Renders the list off screen, which runs the real paint code; the count must not move,
    // because painting uses the same cache.
    w->stNetStat->viewport()->grab();
    EXPECT_EQ(w->FlagLookups(), 3);
}

TEST_F(NetStatWindow, WithoutADatabaseTheLinkIsOfferedWhereItCanBeStored)
{
    for (const bool writable : {true, false}) {
        TfmNetStat* w = Open([&](TFakeServices& s) {
            s.Database = m_dir.filePath("missing.mmdb");
            s.Writable = writable;
            *s.Items = {Tcp("192.168.1.5", 5000, "8.8.8.8", 443)};
        });
        EXPECT_FALSE(w->GeoCache().Available());
        // isVisibleTo tells whether the label would show once the window does, so it works here
        // although the window is never shown.
        EXPECT_EQ(w->lbEnableGeolocation->isVisibleTo(w), writable);
        EXPECT_EQ(w->lbEnableGeolocation->text(), "Download IP address database and enable geolocation");
        EXPECT_TRUE(w->lbEnableGeolocation->font().bold());
        int index = -1;
        EXPECT_EQ(w->CellImage(RowOf("192.168.1.5:5000"), nscRemoteAddress, index), nullptr);
        // Deletes this window before the loop opens the next; Open would overwrite the pointer and
        // lose it.
        delete m_window.data();
    }
}

TEST_F(NetStatWindow, TheFindBoxFiltersNowAndRowsThatComeLater)
{
    TfmNetStat* w = Open([](TFakeServices& s) {
        *s.Items = {Tcp("192.168.1.5", 5000, "8.8.8.8", 443),
                    Tcp("0.0.0.0", 80, "0.0.0.0", 0, tsListen, 200, "nginx", "/usr/sbin/nginx")};
    });
    QTest::keyClicks(w->edFind, "ngi");
    EXPECT_EQ(Column(nscApplication), QStringList{"nginx"});
    // One new row that matches the filter and one that does not, so the refresh has to apply the
    // text to rows added after it was typed.
    m_services->Items->push_back(Tcp("0.0.0.0", 443, "0.0.0.0", 0, tsListen, 200, "nginx", "/usr/sbin/nginx"));
    m_services->Items->push_back(Tcp("192.168.1.5", 5001, "8.8.8.8", 443));
    w->RefreshList();
    EXPECT_EQ(Column(nscApplication), (QStringList{"nginx", "nginx"}));
    w->edFind->clear();
    // Clearing the box brings back all four rows: filtered rows are hidden, not removed.
    EXPECT_EQ(Column(nscApplication).size(), 4);
}

TEST_F(NetStatWindow, ARefreshThatChangesNoRowRepaintsNothing)
{
    TfmNetStat* w = Open([](TFakeServices& s) {
        *s.Items = {Tcp("192.168.1.5", 5000, "8.8.8.8", 443),
                    Tcp("0.0.0.0", 80, "0.0.0.0", 0, tsListen, 200, "nginx", "/usr/sbin/nginx")};
    });
    QTest::keyClicks(w->edFind, "ngi");
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Several rounds, because showing the window can post layout and paint events that in turn
    // post more; they must be gone before counting starts.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    test::TPaintCounter counter;
    // The filter sits on the viewport because a scrolling list paints there, not on the outer
    // widget.
    w->stNetStat->viewport()->installEventFilter(&counter);
    QApplication::processEvents();
    ASSERT_EQ(counter.paints, 0) << "the list has settled";

    // Two unchanged rows, although the filter shows just nginx: the diff covers hidden rows as
    // well.
    EXPECT_EQ(w->RefreshList().Unchanged, 2);
    QApplication::processEvents();
    EXPECT_EQ(counter.paints, 0) << "the same endpoints: the list stays as painted";

    m_services->Items->push_back(Tcp("0.0.0.0", 443, "0.0.0.0", 0, tsListen, 200, "nginx", "/usr/sbin/nginx"));
    m_services->Items->push_back(Tcp("192.168.1.5", 5001, "8.8.8.8", 443));
    EXPECT_EQ(w->RefreshList().Added, 2);
    QApplication::processEvents();
    // Two rows arrived, but their update requests are merged into a single paint when the event
    // loop runs.
    EXPECT_EQ(counter.paints, 1) << "one repaint for the refresh's changes";
    EXPECT_EQ(Column(nscApplication), (QStringList{"nginx", "nginx"})) << "new rows filtered as before";
}

TEST_F(NetStatWindow, TheFindBoxCaretRestsAfterAWhileWithoutTypingAndBlinksAgainOnAKey)
{
    QStyleHints* hints = QGuiApplication::styleHints();
    // The flash time is one value for the whole application, so the window borrows it while the
    // caret rests and must give back exactly this one. The assertion below requires a blinking
    // caret; with 0 a resting and a restored caret would look alike.
    const int desktop = hints->cursorFlashTime();
    ASSERT_GT(desktop, 0);
    TfmNetStat* w = Open();
    w->show();
    w->activateWindow();
    // A widget takes the keyboard focus only in an active window, and resting the caret depends on
    // that focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    ASSERT_TRUE(w->edFind->hasFocus());
    EXPECT_TRUE(w->tmCaretRest.isActive()) << "the wait starts with the focus";

    // Calls what the timer would call, so the test does not have to sit through the waiting time.
    w->RestCaret(true);  // the wait's end
    EXPECT_EQ(hints->cursorFlashTime(), 0) << "a resting caret does not blink";
    QTest::keyClick(w->edFind, Qt::Key_A);
    EXPECT_EQ(hints->cursorFlashTime(), desktop) << "typing makes it blink again";
    EXPECT_TRUE(w->tmCaretRest.isActive()) << "and waits anew";
    EXPECT_EQ(w->edFind->text(), "a");

    w->RestCaret(true);
    // Moving the focus away while the caret rests must do two things: restore the flash time and
    // stop the timer, so that it cannot rest the caret of some other widget later.
    w->stNetStat->setFocus();
    EXPECT_EQ(hints->cursorFlashTime(), desktop) << "the desktop's flash time is back when the box loses the focus";
    EXPECT_FALSE(w->tmCaretRest.isActive());
    w->RestCaret(true);
    EXPECT_EQ(hints->cursorFlashTime(), desktop) << "nothing rests without the focus";

    w->edFind->setFocus();
    w->RestCaret(true);
    // Deleted while the caret is resting, the case in which a forgotten restore would leave every
    // text field of the program without a blinking caret. The QPointer turns null, so TearDown
    // does not delete it again.
    delete w;
    EXPECT_EQ(hints->cursorFlashTime(), desktop) << "and when the window goes";
}

TEST_F(NetStatWindow, EscapeClosesAndALanguageSwitchRenewsEveryText)
{
    TfmNetStat* w = Open([](TFakeServices& s) {
        s.Database = QStringLiteral("/nonexistent/geolite2.mmdb");
        *s.Items = {Endpoint(kProtocolUdp, "0.0.0.0", 53, "0.0.0.0", 0, tsNone, 0x1a2b, "", "/usr/sbin/dnsmasq")};
    });
    w->setAttribute(Qt::WA_DeleteOnClose);
    TFormTranslator::TranslateForm(w);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EXPECT_EQ(w->GetCellText(w->stNetStat->GetFirst(), nscApplication), "Unknown (0x1a2b)");

    Lang().SetLanguage(QStringLiteral("German"));
    TranslateOpenForms();
    EXPECT_EQ(w->GetCellText(w->stNetStat->GetFirst(), nscApplication),
              Lang().Translate("Unknown") + " (0x1a2b)");
    // Guards the comparison above: without a German entry Translate would return the English word
    // and the check would pass untranslated.
    EXPECT_NE(Lang().Translate("Unknown"), "Unknown");
    EXPECT_EQ(w->windowTitle(), Lang().Translate("Netstat"));
    EXPECT_EQ(w->stNetStat->Header().Columns()[nscRemoteAddress]->Text(), Lang().Translate("Remote Address"));
    EXPECT_EQ(w->edFind->placeholderText(), Lang().Translate("Find..."));
    EXPECT_EQ(w->lbEnableGeolocation->text(),
              Lang().Translate("Download IP address database and enable geolocation"));
    EXPECT_EQ(w->acProperties->text(), Lang().Translate("Properties"));
    // Switching back shows that the texts are looked up again from their English originals and not
    // from the German ones now displayed.
    Lang().SetLanguage(QStringLiteral("English"));
    TranslateOpenForms();
    EXPECT_EQ(w->windowTitle(), "Netstat");
    EXPECT_EQ(w->lbEnableGeolocation->text(), "Download IP address database and enable geolocation");

    // Escape from the list, which keeps most keys to itself.
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    w->stNetStat->setFocus();
    QTest::keyClick(w->stNetStat, Qt::Key_Escape);
    // With WA_DeleteOnClose the window is only marked for deletion, and that normally happens back
    // in the event loop. Sending the deferred deletions here carries it out before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_window.isNull());
}

// --- the database download ---------------------------------------------------------------

class NetStatDownload : public NetStatWindow {
protected:
    // Starts one server for the whole suite, since launching a process per test is slow. It serves
    // two files: a real sample database, and an HTML page that arrives without an error but is no
    // database.
    static void SetUpTestSuite()
    {
        s_files = new QTemporaryDir();
        QFile f(s_files->filePath("good.mmdb"));
        if (f.open(QIODevice::WriteOnly))
            f.write(MMDBSampleDatabase());
        f.close();
        QFile page(s_files->filePath("page.mmdb"));
        if (page.open(QIODevice::WriteOnly))
            page.write("<html><body>No database here</body></html>\n");
        page.close();
        s_server = new TPythonServer("url_server.py", {"--files", s_files->path()});
    }
    static void TearDownTestSuite()
    {
        // The server goes before the folder it serves from.
        delete s_server;
        delete s_files;
        s_server = nullptr;
        s_files = nullptr;
    }
    void SetUp() override
    {
        // The base comes first because it creates the temporary folder that m_target lies in.
        NetStatWindow::SetUp();
        ASSERT_TRUE(s_server->Started()) << s_server->Error().toStdString();
        // Neither the file nor its folder exists yet, so the link is offered at the start and the
        // download has to create the folder itself.
        m_target = m_dir.filePath("downloaded/geolite2.mmdb");
    }
    // Opens the window with its download address on the local server; the path begins with a slash
    // because it follows the port directly. The single row has a public peer, which gets a flag as
    // soon as a database is there.
    TfmNetStat* OpenFrom(const QString& path)
    {
        return Open([&](TFakeServices& s) {
            s.Database = m_target;
            s.FetchUrl = QStringLiteral("http://127.0.0.1:%1%2").arg(s_server->Port()).arg(path);
            *s.Items = {Tcp("192.168.1.5", 5000, "8.8.8.8", 443)};
        });
    }
    // Partly written files beside the target. A folder that was never created gives an empty list
    // as well.
    QStringList Leftovers() const
    {
        return QDir(QFileInfo(m_target).absolutePath()).entryList({QStringLiteral("*.part")}, QDir::Files);
    }

    QString m_target;
    static QTemporaryDir* s_files;
    static TPythonServer* s_server;
};

QTemporaryDir* NetStatDownload::s_files = nullptr;
TPythonServer* NetStatDownload::s_server = nullptr;

TEST_F(NetStatDownload, ACompletedDownloadBringsTheFlagsAndHidesTheLink)
{
    TfmNetStat* w = OpenFrom("/file/good.mmdb");
    EXPECT_TRUE(w->lbEnableGeolocation->isVisibleTo(w));
    int index = -1;
    // Asks for the flag before the download so that a "no flag" answer could have been remembered;
    // the same question afterwards shows that it was not kept.
    EXPECT_EQ(w->CellImage(w->stNetStat->GetFirst(), nscRemoteAddress, index), nullptr);
    w->lbEnableGeolocationClick();
    EXPECT_TRUE(w->Downloading());
    EXPECT_FALSE(w->lbEnableGeolocation->font().bold());
    w->lbEnableGeolocationClick();  // refused while one runs
    // qWaitFor runs the event loop while it waits, which the download needs to make progress and
    // report its end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Downloading(); }, kStartBoundMs)) << "the download did not end";
    EXPECT_TRUE(QFileInfo::exists(m_target));
    EXPECT_TRUE(w->GeoCache().Available());
    EXPECT_FALSE(w->lbEnableGeolocation->isVisibleTo(w));
    EXPECT_NE(w->CellImage(w->stNetStat->GetFirst(), nscRemoteAddress, index), nullptr)
        << "an address painted before the download gets its flag now";
    int requests = 0;
    // Each comparison adds 0 or 1, counting how often the server was really asked for the file;
    // the refused second click must not show up here.
    for (const QJsonObject& e : s_server->DrainEvents())
        requests += e.value("event").toString() == "request" && e.value("path").toString() == "/file/good.mmdb";
    EXPECT_EQ(requests, 1) << "one download at a time";
}

TEST_F(NetStatDownload, AFailedDownloadShowsWhyAndCanBeTriedAgain)
{
    TfmNetStat* w = OpenFrom("/status/404");
    w->lbEnableGeolocationClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Downloading(); }, kStartBoundMs)) << "the download did not end";
    // The reason in plain text, not drawn like the link; the link below it tries again.
    EXPECT_TRUE(w->lbGeolocationError->isVisibleTo(w));
    EXPECT_TRUE(w->lbGeolocationError->text().contains("404")) << w->lbGeolocationError->text().toStdString();
    EXPECT_FALSE(w->lbGeolocationError->font().bold());
    EXPECT_FALSE(w->lbGeolocationError->font().underline());
    EXPECT_EQ(w->lbGeolocationError->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(w->lbEnableGeolocation->text(), "Download IP address database and enable geolocation");
    EXPECT_TRUE(w->lbEnableGeolocation->font().bold()) << "clickable again";
    for (bool dark : {false, true}) {
        test::ScopedLook look(dark);
        QApplication::processEvents();
        Shot(*w, QStringLiteral("netstat-download-failed-%1").arg(dark ? "dark" : "light"));
    }
    EXPECT_FALSE(QFileInfo::exists(m_target));
    // A new attempt takes the old reason away at once, before its own result is known.
    w->lbEnableGeolocationClick();
    EXPECT_FALSE(w->lbGeolocationError->isVisibleTo(w));
    EXPECT_TRUE(w->Downloading());
    // Lets the second attempt finish too, so no download is still running when the window is
    // deleted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Downloading(); }, kStartBoundMs)) << "the second download did not end";
}

// The error line is the window's own text: a switch of language renews it, whether it
// says that the server could not be reached or what it answered, and back again.
TEST_F(NetStatDownload, TheErrorLineFollowsALanguageSwitch)
{
    // A port bound but not listening: a connection to it is refused while the test holds it.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // sin_port is still 0, so the kernel picks a free port, and getsockname writes the chosen one
    // back into the same structure.
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const QString refused = QStringLiteral("http://127.0.0.1:%1/file/good.mmdb").arg(ntohs(address.sin_port));

    // A data folder that cannot be made: a file stands where it would be.
    const QString blocked = m_dir.filePath(QStringLiteral("blocked"));
    // An ordinary file where a parent folder is needed makes creating blocked/data fail with
    // ENOTDIR, whatever rights the test runs with.
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString served = QStringLiteral("http://127.0.0.1:%1").arg(s_server->Port());

    // Pattern is the English text that also serves as the translation key, and Values are what is
    // put into it, so the same case yields both the English and the German expectation.
    struct Case {
        const char* Name;
        QString Url;
        QString Target;
        const char* Pattern;
        QVariantList Values;
    };
    // The inserted values are the same in both languages: the host, the status number, the
    // database reader's message and the system's error text are not looked up in the translations.
    const Case cases[] = {
        {"unreachable", refused, m_target, "The server %s could not be reached.", {QStringLiteral("127.0.0.1")}},
        {"404", served + QStringLiteral("/status/404"), m_target, "The server answered with HTTP status %d", {404}},
        {"no-database", served + QStringLiteral("/file/page.mmdb"), m_target,
         "The downloaded file is not an IP address database: %s", {QStringLiteral("Cannot find metadata")}},
        {"no-folder", served + QStringLiteral("/file/good.mmdb"), blocked + QStringLiteral("/data/geolite2.mmdb"),
         "Cannot create the folder %s: %s",
         {blocked + QStringLiteral("/data"), QString::fromLocal8Bit(std::strerror(ENOTDIR))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Pattern);
        TfmNetStat* w = Open([&](TFakeServices& s) {
            s.Database = c.Target;
            s.FetchUrl = c.Url;
        });
        TFormTranslator::TranslateForm(w);
        w->show();
        w->lbEnableGeolocationClick();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w->Downloading(); }, kStartBoundMs)) << "the download did not end";
        const QString english = Format(QString::fromLatin1(c.Pattern), c.Values);
        EXPECT_EQ(w->lbGeolocationError->text(), english);

        Lang().SetLanguage(QStringLiteral("German"));
        TranslateOpenForms();
        const QString german = Format(Lang().Translate(QString::fromLatin1(c.Pattern)), c.Values);
        // If the German entry were missing, both texts would be equal and the next check would
        // prove nothing.
        EXPECT_NE(german, english) << "a German entry of its own";
        EXPECT_EQ(w->lbGeolocationError->text(), german);
        EXPECT_EQ(w->lbEnableGeolocation->text(),
                  Lang().Translate("Download IP address database and enable geolocation"));
        for (bool dark : {false, true}) {
            test::ScopedLook look(dark);
            QApplication::processEvents();
            Shot(*w, QStringLiteral("netstat-error-german-%1-%2").arg(QLatin1String(c.Name), dark ? "dark" : "light"));
        }

        // Back to English before the next case, whose first comparison expects the English text.
        Lang().SetLanguage(QStringLiteral("English"));
        TranslateOpenForms();
        EXPECT_EQ(w->lbGeolocationError->text(), english);
        delete m_window.data();
    }
    ::close(held);
}

TEST_F(NetStatDownload, ClosingDuringADownloadStopsItAtOnceAndWritesNothing)
{
    TfmNetStat* w = OpenFrom("/hang");
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    w->lbEnableGeolocationClick();
    // Waits until the server has the request, so the window is closed in the middle of a download
    // and not before it began.
    ASSERT_FALSE(s_server->WaitRequest("/hang").isEmpty()) << "no request";
    // A server that does not answer may take the whole time-out: the link says where
    // it is trying, in the window's language.
    EXPECT_EQ(w->lbEnableGeolocation->text(), QStringLiteral("Connecting to 127.0.0.1:%1").arg(s_server->Port()));
    for (bool dark : {false, true}) {
        test::ScopedLook look(dark);
        QApplication::processEvents();
        Shot(*w, QStringLiteral("netstat-download-connecting-%1").arg(dark ? "dark" : "light"));
    }
    QElapsedTimer timer;
    timer.start();
    w->close();
    // Ended by the close, not by the download's own 30 s without a byte (how soon is
    // a figure for a benchmark).
    EXPECT_LT(timer.elapsed(), 30000) << "the close waited for the download's time-out";
    // Carries out the deferred deletion that WA_DeleteOnClose asked for; only then can the pointer
    // be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m_window.isNull());
    // Leaves a moment in which a download that was still alive would write its file, so the two
    // checks below can catch it.
    QTest::qWait(100);
    EXPECT_FALSE(QFileInfo::exists(m_target));
    EXPECT_TRUE(Leftovers().isEmpty());
}

// --- live ----------------------------------------------------------------------------------

// The platform's table read inside a namespace of the test's own.
class TNamespaceTable : public TNetStat {
public:
    TNamespaceTable(TNetnsLab& lab, QString ns) : m_lab(lab), m_ns(std::move(ns)) {}
    void Refresh() override
    {
        std::unique_ptr<TNetStat> inner = TNetStat::CreatePlatform();
        // What the kernel lists depends on the network namespace of the reading thread, so the
        // read itself has to run inside. The results are then copied through this table's own Add,
        // which hands them to the window like any other entries.
        m_lab.RunIn(m_ns, [&] { inner->Update(); });
        for (const auto& i : *inner)
            Add(i->LocalAddr, i->RemoteAddr, i->LocalPort, i->RemotePort, i->Protocol, i->State, i->PID,
                i->ModuleName, i->ModulePath);
    }

private:
    TNetnsLab& m_lab;
    QString m_ns;
};

// A TCP connection from `from` to a listener on to:port; the three sockets.
struct TLiveConnection {
    // -1 marks a socket that is not open, for all three members.
    int Listener = -1;
    int Client = -1;
    int Accepted = -1;
    // Closes what is open and resets it to -1, so a second call does nothing. The test relies on
    // this: it closes one connection early and all of them at the end.
    void Close()
    {
        for (int* fd : {&Listener, &Client, &Accepted})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }
};

// Makes both ends in one thread. That works because the kernel completes the handshake for a
// listening socket by itself: connect returns before accept4 is called, and accept4 takes the
// waiting connection from the queue.
TLiveConnection Connect(const char* from, const char* to, uint16_t port)
{
    TLiveConnection c;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    inet_pton(AF_INET, to, &server.sin_addr);
    c.Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(c.Listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(c.Listener, reinterpret_cast<sockaddr*>(&server), sizeof server), 0) << strerror(errno);
    EXPECT_EQ(::listen(c.Listener, 4), 0);
    sockaddr_in client{};
    client.sin_family = AF_INET;
    inet_pton(AF_INET, from, &client.sin_addr);
    c.Client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding the client fixes its source address, which becomes the peer the other end sees; its
    // port is left at 0 for the kernel to choose.
    EXPECT_EQ(::bind(c.Client, reinterpret_cast<sockaddr*>(&client), sizeof client), 0) << strerror(errno);
    EXPECT_EQ(::connect(c.Client, reinterpret_cast<sockaddr*>(&server), sizeof server), 0) << strerror(errno);
    c.Accepted = ::accept4(c.Listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(c.Accepted, 0);
    return c;
}

TEST_F(NetStatWindow, RealConnectionsInANamespaceLiveAndLookedAt)
{
    // Namespaces need support and rights from the system; where they are lacking the test is
    // skipped instead of failing.
    QX_SKIP_WITHOUT_NETNS();
    TNetnsLab lab;
    const QString ns = lab.AddNamespace();
    ASSERT_FALSE(ns.isEmpty()) << lab.Error().toStdString();
    // Public and private addresses on the namespace's loopback: the traffic never
    // leaves it, yet the peers are what real connections have.
    for (const char* cidr : {"8.8.8.8/32", "81.2.3.4/32", "81.7.7.7/32", "10.1.2.3/32", "192.168.7.7/32"})
        ASSERT_TRUE(lab.AddAddress(ns, "lo", cidr)) << lab.Error().toStdString();
    std::vector<TLiveConnection> live(3);
    // A socket stays in the namespace it was created in, so the connections live on there after
    // RunIn returns and can be closed from outside.
    ASSERT_TRUE(lab.RunIn(ns, [&] {
        live[0] = Connect("81.2.3.4", "8.8.8.8", 443);
        live[1] = Connect("81.7.7.7", "8.8.8.8", 853);
        live[2] = Connect("10.1.2.3", "192.168.7.7", 8080);
    }));
    TfmNetStat* w = Open([&](TFakeServices& s) {
        s.Table = [&] { return std::make_unique<TNamespaceTable>(lab, ns); };
    });
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Every socket is this test's own: listeners and both ends of each connection.
    const QStringList names = Column(nscApplication);
    EXPECT_EQ(names.size(), 3 + 2 * 3) << names.join(", ").toStdString();  // listeners, both ends of each
    EXPECT_TRUE(std::all_of(names.begin(), names.end(), [&](const QString& n) { return n == self; }))
        << names.join(", ").toStdString();
    int index = -1;
    PVirtualNode server443 = nullptr;
    for (PVirtualNode node = w->stNetStat->GetFirst(); node; node = w->stNetStat->GetNext(node))
        if (w->GetCellText(node, nscLocalAddress) == "8.8.8.8:443" && w->GetCellText(node, nscState) == "ESTABLISHED")
            server443 = node;
    ASSERT_NE(server443, nullptr);
    // Compares the address and its colon, nine characters, because the port after them was chosen
    // by the kernel.
    EXPECT_EQ(w->GetCellText(server443, nscRemoteAddress).left(9), "81.2.3.4:");
    EXPECT_NE(w->CellImage(server443, nscRemoteAddress, index), nullptr) << "81.2.3.4 has Germany's flag";

    for (const bool dark : {false, true}) {
        ScopedLook look(dark);
        w->resize(TfmNetStat::kWidth, TfmNetStat::kHeight / 2);
        w->show();
        QCoreApplication::processEvents();
        const QImage shot = Shot(*w, QStringLiteral("netstat-live-%1").arg(dark ? "dark" : "light"));
        EXPECT_FALSE(shot.isNull());
    }
    // Private peers never asked the database: 81.2.3.4, 81.7.7.7 and 8.8.8.8 only.
    EXPECT_EQ(w->FlagLookups(), 3);

    // The second connection closes: its two rows go, the rest stay in place.
    const int before = w->Rows().Count();
    live[1].Close();
    // Refreshed until the kernel's table no longer holds them.
    TNetStatRows::TCounts counts;
    // Adds up over several passes, since the kernel may drop the closed sockets one after another
    // and each refresh reports only its own removals.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const TNetStatRows::TCounts pass = w->RefreshList();
            counts.Removed += pass.Removed;
            counts.Added += pass.Added;
            return counts.Removed >= 3;
        },
        kStartBoundMs))
        << "rows removed: " << counts.Removed;
    // The wait ends at three or more, so this check makes sure that no row of the other two
    // connections went with them.
    EXPECT_EQ(counts.Removed, 3) << "both ends and the listener of port 853";
    EXPECT_EQ(w->Rows().Count(), before - 3);
    EXPECT_EQ(counts.Added, 0);
    for (TLiveConnection& c : live)
        c.Close();
}

}  // namespace
