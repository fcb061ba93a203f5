/*
 * Builds the program's windows on demand for tests, from a fixed table of names and makers. A
 * TProgramWindowParts opens a loopback listener first, then makes the monitor, the speed tester
 * and two service objects, and a maker takes from these what its window needs. The router and
 * network dialogs get raw pointers into the parts; the monitor, speed test and connections windows
 * own a small services object that refers back to them, so the parts must outlive the windows
 * either way. The monitor and speed test services refuse confirmations and drop changes, so a
 * click there clears nothing through them.
 */
#include "support/program_windows.h"

#include "core/db.h"
#include "core/settings.h"
#include "core/speed_test_auto.h"
#include "core/upnp.h"
#include "core/geo_location.h"
#include "core/uptime.h"
#include "general/url_client.h"
#include "general/lang.h"
#include "gui/about.h"
#include "gui/adapters.h"
#include "gui/auto_reports_edit.h"
#include "gui/email_settings.h"
#include "gui/graph_window.h"
#include "gui/hidden_settings.h"
#include "gui/net_selection.h"
#include "gui/net_stat.h"
#include "gui/pass_prompt.h"
#include "gui/process_properties.h"
#include "gui/quota.h"
#include "gui/quota_modify.h"
#include "gui/reset_init.h"
#include "gui/router_select.h"
#include "gui/settings_snmp.h"
#include "gui/settings_window.h"
#include "gui/speed_test_schedule.h"
#include "gui/speed_test_window.h"
#include "gui/timed_message.h"
#include "gui/update_found.h"
#include "gui/uptime.h"
#include "gui/usage_report.h"
#include "gui/welcome.h"

#include <QDir>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellix::test {

namespace {

// The router dialog's discovery sends no searches, and there is no gateway to ask.
class TQuietRouterServices : public TRouterSelectServices {
public:
    TQuietRouterServices()
    {
        TUPnPDiscovery::TOptions options;
        // Cleared before the discovery is made, so searching is off from its construction on.
        options.SendSearches = false;
        m_discovery = std::make_unique<TUPnPDiscovery>(options);
    }
    TUPnPDiscovery& Discovery() override { return *m_discovery; }
    QString DefaultGateway() override { return {}; }

private:
    std::unique_ptr<TUPnPDiscovery> m_discovery;
};

// The network dialog: no gateway of the machine, no watch.
class TFixedNetServices : public TNetSelectionServices {
public:
    // Empty on every machine, so no hardware address of the test host reaches the dialog this way.
    QList<THWAddr> CurrentGateways() override { return {}; }
    // Drops the callback without calling it, so no network change refreshes the dialog through
    // here.
    void WatchNetworks(QObject*, std::function<void()>) override {}
};

// The connection monitor window over the parts' monitor, switched off.
class TPartsMonitorServices : public TUptimeServices {
public:
    explicit TPartsMonitorServices(TProgramWindowParts& parts) : m_parts(parts) {}
    TSQLiteDBEx& Db() override { return m_parts.Db; }
    // This getter and MonitorIfExists hand out the same object, which the parts' constructor made;
    // it must not be reset while the window is open.
    TUptime& Monitor() override { return *m_parts.Monitor; }
    TUptime* MonitorIfExists() override { return m_parts.Monitor.get(); }
    // Stays false even after SetMonitoringSetting(true), since the setter stores nothing.
    bool MonitoringSetting() override { return false; }
    void SetMonitoringSetting(bool) override {}
    bool ConfirmClear(const QString&) override { return false; }

private:
    TProgramWindowParts& m_parts;
};

// The speed test over the parts' tester; its questions answered No.
class TPartsSpeedTestServices : public TSpeedTestServices {
public:
    explicit TPartsSpeedTestServices(TProgramWindowParts& parts) : m_parts(parts) {}
    TAutoSpeedTest& Tester() override { return *m_parts.SpeedTest; }
    // Read from the test's database at each call, so rows stored there beforehand are listed;
    // ClearRows leaves them in place.
    std::vector<TSpeedTestItem> LoadRows() override { return m_parts.Db.GetSpeedTests(); }
    void ClearRows() override {}
    void GetSchedule(bool& enabled, int32_t& minutes) override
    {
        // A fixed answer: SetSchedule and EditSchedule keep nothing, so a later call gives off and
        // 60 again.
        enabled = false;
        minutes = 60;
    }
    void SetSchedule(bool, int32_t) override {}
    bool ConfirmYesNo(const QString&) override { return false; }
    bool ConfirmClear(QWidget*, const QString&) override { return false; }
    bool EditSchedule(QWidget*, bool&, int32_t&) override { return false; }
    void ShowError(QWidget* owner, const QString& text) override
    {
        // The flag is read at each error, not when the window is made, so a test can switch it
        // while the window is open.
        if (m_parts.ProgramBoxes)
            TSpeedTestServices::ShowError(owner, text);
    }

private:
    TProgramWindowParts& m_parts;
};

// The connections list with the program's table, its IP database download aimed at
// the parts' silent port and installed nowhere that exists.
class TPartsNetStatServices : public TNetStatServices {
public:
    explicit TPartsNetStatServices(TProgramWindowParts& parts) : m_parts(parts) {}
    QString GeoDatabaseFile() override
    {
        // Placed beside the test's database: with that at /tmp/t/usage.db the answer is
        // /tmp/t/no-geo.mmdb.
        return QDir(QFileInfo(m_parts.Db.FileName()).absolutePath()).filePath(QStringLiteral("no-geo.mmdb"));
    }
    bool CanDownloadGeoDatabase() override { return true; }
    std::unique_ptr<TGeoLocationFetcher> CreateFetcher() override
    {
        // The port is put into the URL here, so 40123 gives one ending in :40123/geo.mmdb. The
        // target is the same path GeoDatabaseFile reports to the window.
        auto fetcher = std::make_unique<TGeoLocationFetcher>(
            QStringLiteral("http://127.0.0.1:%1/geo.mmdb").arg(m_parts.SilentPort), GeoDatabaseFile());
        // Trying for as long as any test keeps the window open; closing it cancels.
        fetcher->ConfigureClient = [](TUrlClient& client) { client.Timeout = 3600; };
        return fetcher;
    }
    void OpenFileLocation(const QString&) override {}
    void SearchWeb(const QString&) override {}
    void ShowError(QWidget* owner, const QString& text) override
    {
        // Without the flag the text is dropped, so no box waits for a click in an unattended run.
        if (m_parts.ProgramBoxes)
            TNetStatServices::ShowError(owner, text);
    }

private:
    TProgramWindowParts& m_parts;
};

// Makes a Window and hands it over as a QWidget, so the makers in the table share one return type.
// Deleting it through that type is sound because QObject's destructor is virtual.
template <class Window, class... Args> std::unique_ptr<QWidget> Make(Args&&... args)
{
    return std::make_unique<Window>(std::forward<Args>(args)...);
}

}  // namespace

// The listener comes first because the speed tester's configuration needs its port number.
TProgramWindowParts::TProgramWindowParts(TQuellixDB& db) : Db(db)
{
    // Listening, never accepting: the kernel completes the connections, and nobody
    // reads what is sent on them.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 from the zero initialisation, which lets the kernel choose a free one, so
    // tests running in parallel do not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // getsockname writes the chosen port back into address. If any step fails, the chain stops and
    // SilentPort keeps its 0.
    if (m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::listen(m_listener, 16) == 0
        && ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        SilentPort = ntohs(address.sin_port);
    TUptimeConfig config;
    // Only a pointer to the caller's database, which therefore has to outlive these parts.
    config.Db = &db;
    config.IsPrimary = [] { return true; };
    Monitor = std::make_unique<TUptime>(config);
    const int port = SilentPort;
    // The first function supplies the configuration, the second receives a result and discards it.
    // The port is captured by value, so neither refers to this object.
    SpeedTest = std::make_unique<TAutoSpeedTest>(
        [port] {
            TSpeedTestConfig c;
            c.Root = QStringLiteral("http://127.0.0.1:%1").arg(port);
            c.PingTarget = QStringLiteral("127.0.0.1");
            c.Timeout = 2;
            c.PingAttempts = 1;
            // Reports failure without sending anything, so no real ping leaves through this hook.
            c.Ping = [](const QString&, uint32_t, uint32_t&) { return false; };
            return c;
        },
        [](const TSpeedTestItem&) {});
    Router = std::make_unique<TQuietRouterServices>();
    Net = std::make_unique<TFixedNetServices>();
}

TProgramWindowParts::~TProgramWindowParts()
{
    // Freed while the port still listens, so the close below cannot cut off a connection the
    // tester has open. The other members go after this body.
    SpeedTest.reset();
    if (m_listener >= 0)
        ::close(m_listener);
}

// The table is built once, on the first call, and holds only makers: no window exists until Make
// is called, and each call gives a new one.
const std::vector<TProgramWindow>& ProgramWindows()
{
    using P = TProgramWindowParts;
    static const std::vector<TProgramWindow> windows{
        {QStringLiteral("settings"),
         [](P&) { return Make<TfmSettings>(std::make_unique<TSettingsWindowServices>()); }},
        {QStringLiteral("report"), [](P&) { return Make<TfmUsageReport>(); }},
        {QStringLiteral("quota"), [](P&) { return Make<TfmQuota>(); }},
        {QStringLiteral("quota-modify"), [](P&) { return Make<TfmQuotaModify>(24); }},
        {QStringLiteral("reset-init"), [](P&) { return Make<TfmResetInit>(QStringLiteral("alice"), true, 0); }},
        {QStringLiteral("adapters"),
         [](P&) {
             // Answers false and leaves its reference arguments untouched, as if the question had
             // been cancelled.
             return Make<TfmAdapters>(nullptr, [](QWidget*, QString&, QString&, TAdapterKind&) { return false; });
         }},
        {QStringLiteral("net-selection"), [](P& parts) { return Make<TfmNetSelection>(parts.Net.get()); }},
        {QStringLiteral("email-settings"), [](P&) { return Make<TfmEmailSettings>(); }},
        {QStringLiteral("snmp-settings"), [](P&) { return Make<TfmSnmpSettings>(); }},
        {QStringLiteral("router-select"), [](P& parts) { return Make<TfmRouterSelect>(parts.Router.get()); }},
        {QStringLiteral("hidden-settings"), [](P&) { return Make<TfmHiddenSettings>(Settings().Hidden); }},
        {QStringLiteral("sched-speed-test"), [](P&) { return Make<TfmSchedSpeedTest>(); }},
        {QStringLiteral("pass-prompt"), [](P&) { return Make<TfmPassPrompt>(); }},
        {QStringLiteral("about"), [](P&) { return Make<TfmAbout>(); }},
        {QStringLiteral("welcome"), [](P&) { return Make<TfmWelcome>(true); }},
        {QStringLiteral("update-found"),
         [](P&) {
             // Lang() is asked at each translation, not when the table is built, so a language
             // switched in between takes effect.
             return Make<TfmUpdateFound>([](const QString& text) { return Lang().Translate(text); },
                                         QStringLiteral("https://example.org/download"));
         }},
        {QStringLiteral("graph"), [](P&) { return Make<TfmGraph>(QStringLiteral("eth0")); }},
        {QStringLiteral("auto-report-edit"), [](P&) { return Make<TfmAutoReportsEdit>(); }},
        {QStringLiteral("timed-message"), [](P&) { return Make<TfmTimedMessage>(); }},
        {QStringLiteral("uptime"),
         [](P& parts) { return Make<TfmUptime>(std::make_unique<TPartsMonitorServices>(parts)); }},
        {QStringLiteral("speed-test"),
         [](P& parts) { return Make<TfmSpeedTest>(std::make_unique<TPartsSpeedTestServices>(parts)); }},
        {QStringLiteral("netstat"),
         [](P& parts) { return Make<TfmNetStat>(std::make_unique<TPartsNetStatServices>(parts)); }},
        {QStringLiteral("process-properties"),
         [](P&) {
             // As the connections list opens it for a process.
             auto window = std::make_unique<TfmProcessProperties>(nullptr);
             // Fixed sample rows; no process with this number has to exist.
             window->AddProperty(QStringLiteral("Process ID"), QStringLiteral("4242"));
             window->AddProperty(QStringLiteral("Application"), QStringLiteral("/usr/bin/curl"));
             // Converted to a QWidget owner by hand, since the rows had to be added through the
             // concrete type first.
             return std::unique_ptr<QWidget>(std::move(window));
         }},
    };
    return windows;
}

}  // namespace quellix::test
