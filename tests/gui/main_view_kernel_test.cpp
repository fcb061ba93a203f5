// The main form over the program's own services against the real kernel: the first
// run waits for the welcome window while datagrams cross a veth pair between two
// network namespaces, and nothing of that traffic is counted when the window closes:
// the first reading after it is a base. The registry reads inside the namespace; the
// windows stay on the main thread. Needs root; skips with a message otherwise.
#include "gui/main_view.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "gui/usage_report.h"
#include "gui/welcome.h"
#include "support/netns.h"
#include "support/qt_print.h"
#include "support/recording_env.h"

#include <QApplication>
#include <gtest/gtest.h>

using namespace quellix;
using quellix::test::KernelCounters;
using quellix::test::TKernelCounters;
using quellix::test::TNetnsLab;
using quellix::test::TRecordingEnv;
using quellix::test::TUdpLink;

namespace {

// The program's services with two changes: the registry reads inside the test's
// namespace, and the display counts as one someone looks at, so the welcome window
// waits for its answer.
class TNamespaceServices final : public TMainViewServices {
public:
    TNamespaceServices(TNetnsLab& lab, QString ns) : m_lab(lab), m_ns(std::move(ns)) {}

    void Refresh() override
    {
        if (!m_lab.RunIn(m_ns, [this] { m_inner->Refresh(); }))
            throw std::runtime_error("cannot join the test's namespace");
    }
    bool HeadlessDisplay() override { return false; }

    void LoadNetSelection() override { m_inner->LoadNetSelection(); }
    void LoadAdapters() override { m_inner->LoadAdapters(); }
    void LoadSettings() override { m_inner->LoadSettings(); }
    void SaveSettings() override { m_inner->SaveSettings(); }
    bool HasLocalAdapter() override { return m_inner->HasLocalAdapter(); }
    bool ImportLegacyData() override { return m_inner->ImportLegacyData(); }
    bool DatabaseWaiting() override { return m_inner->DatabaseWaiting(); }
    bool IsPrimary() override { return m_inner->IsPrimary(); }
    bool IsCurrentNetworkSelected() override { return m_inner->IsCurrentNetworkSelected(); }
    void SaveToDB() override { m_inner->SaveToDB(); }
    void SaveToDBAt(TDateTime countedAt) override { m_inner->SaveToDBAt(countedAt); }
    void ForgetCounterBases() override { m_inner->ForgetCounterBases(); }
    void LimitDatabaseWait(int milliseconds) override { m_inner->LimitDatabaseWait(milliseconds); }
    void GetUnsavedTotals(TUsageTotals& totals) override { m_inner->GetUnsavedTotals(totals); }
    void ResetActiveItems() override { m_inner->ResetActiveItems(); }
    bool DeviceError() override { return m_inner->DeviceError(); }
    void SetUptimeEnabled(bool value) override { m_inner->SetUptimeEnabled(value); }
    void SetPeerSyncEnabled(bool value) override { m_inner->SetPeerSyncEnabled(value); }
    const TRateHistory& HistoryIn() override { return m_inner->HistoryIn(); }
    const TRateHistory& HistoryOut() override { return m_inner->HistoryOut(); }
    void ClearAdapters() override { m_inner->ClearAdapters(); }
    bool GetQuotaStatus(QString& text) override { return m_inner->GetQuotaStatus(text); }
    void ResetHourStatusCache() override { m_inner->ResetHourStatusCache(); }
    void ApplyCustomRanges(const QString& text) override { m_inner->ApplyCustomRanges(text); }
    void ShowError(const QString& text) override { m_errors << text; }
    bool ApplicationsAvailable() override { return m_inner->ApplicationsAvailable(); }
    void ActivateApplicationsOnly() override { m_inner->ActivateApplicationsOnly(); }
    TAboutStats ReadAboutStats() override { return m_inner->ReadAboutStats(); }
    bool OpenDocument(const QString&) override { return false; }
    bool Shutdown(uint8_t, QString&) override { return false; }
    bool GraphWindowsAvailable() override { return m_inner->GraphWindowsAvailable(); }
    QList<TGraphMenuEntry> GraphEntries() override { return m_inner->GraphEntries(); }
    bool AnyGraphOpen() override { return m_inner->AnyGraphOpen(); }
    void ToggleGraph(int index) override { m_inner->ToggleGraph(index); }
    void ShowAllGraphs() override { m_inner->ShowAllGraphs(); }
    void CloseAllGraphs() override { m_inner->CloseAllGraphs(); }
    void OpenPinnedGraphs() override { m_inner->OpenPinnedGraphs(); }
    void UpdateGraphWindows() override { m_inner->UpdateGraphWindows(); }
    void SetGraphChangeHandler(std::function<void()> handler) override
    {
        m_inner->SetGraphChangeHandler(std::move(handler));
    }
    std::unique_ptr<TUsageReportServices> UsageReportServices() override { return m_inner->UsageReportServices(); }

    QStringList& Errors() { return m_errors; }

private:
    TNetnsLab& m_lab;
    QString m_ns;
    std::unique_ptr<TMainViewServices> m_inner = CreateProgramServices();
    QStringList m_errors;
};

}  // namespace

TEST(MainViewKernel, TrafficWhileTheWelcomeWindowIsOpenIsNeitherCountedNorBooked)
{
    QX_SKIP_WITHOUT_NETNS();
    TNetnsLab lab;
    TUdpLink link(lab, QStringLiteral("10.78.9"), 9141, 9142);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    const QString& a = link.Link.A;
    const QString& veth = link.Veth();

    TRecordingEnv env;
    ASSERT_TRUE(env.Valid());
    qputenv("XDG_CONFIG_HOME", env.Path(QStringLiteral("config")).toLocal8Bit());
    SetClockFixed(QDateTime(QDate(2026, 3, 10), QTime(14, 20)));
    ASSERT_TRUE(env.OpenElected());

    // The first run: the registry is empty, its first reading adds the adapters.
    auto services = std::make_unique<TNamespaceServices>(lab, a);
    TNamespaceServices& program = *services;
    auto view = std::make_unique<TfmMainView>(std::move(services));
    QCoreApplication::processEvents();
    ASSERT_NE(view->Welcome(), nullptr);
    EXPECT_FALSE(view->tmRead().isActive());

    // The user reads the window while the link carries traffic.
    link.SendAToB(200, 1200);
    link.SendBToA(100, 1400);
    view->Welcome()->close();
    ASSERT_TRUE(view->Started());
    view->tmRead().stop();
    const TKernelCounters started = KernelCounters(a, veth);

    const TAdapterItem* item = AdapterList().Find(akInterface, veth);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->Active());
    EXPECT_EQ(item->RunningIn + item->RunningOut, 0u) << "the first reading after the window is a base";
    EXPECT_EQ(AdapterList().HistoryIn.Values[0] + AdapterList().HistoryOut.Values[0], 0u);

    // A minute of recording books only what moved after it.
    link.SendAToB(20, 1000);
    view->SetTickCount(59);
    view->tmReadTimer();
    const TKernelCounters minute = KernelCounters(a, veth);
    ASSERT_TRUE(started.Ok && minute.Ok);
    TUsageTotals booked;
    Database().GetUsage(booked, EncodeDate(2026, 3, 10), EncodeDate(2026, 3, 10), {hsIgnoreHour, {}, veth});
    EXPECT_EQ(static_cast<uint64_t>(booked.DataIn), minute.RxBytes - started.RxBytes);
    EXPECT_EQ(static_cast<uint64_t>(booked.DataOut), minute.TxBytes - started.TxBytes);
    EXPECT_GT(booked.DataOut, 0);
    EXPECT_TRUE(program.Errors().isEmpty()) << program.Errors().join('\n').toStdString();

    view.reset();
    qunsetenv("XDG_CONFIG_HOME");
}
