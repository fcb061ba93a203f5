// The main form's services over the program's singletons: the adapter registry, the
// recording-instance election, the known networks, the settings, the quota, the
// usage database, the custom address ranges, the connection monitor, the usage
// exchange and the message boxes. Each call is one call of the engine or core;
// nothing is decided here.
#include "gui/main_view.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/dialogs.h"
#include "core/legacy.h"
#include "core/multi_sync.h"
#include "core/net_selection.h"
#include "core/os_util.h"
#include "core/peer_sync.h"
#include "core/power.h"
#include "core/process_track.h"
#include "core/quota.h"
#include "core/settings.h"
#include "core/uptime.h"
#include "gui/graph.h"
#include "gui/start_up.h"
#include "gui/usage_report.h"

namespace quellix {

namespace {

class TProgramServices final : public TMainViewServices {
public:
    void LoadNetSelection() override { NetSelection().Load(); }
    void LoadAdapters() override { AdapterList().LoadFromDB(); }
    void LoadSettings() override { Settings().Load(); }
    void SaveSettings() override { Settings().Save(); }
    bool HasLocalAdapter() override { return AdapterList().HasKind(akInterface); }
    bool ImportLegacyData() override { return TLegacyData().Import(); }

    bool DatabaseWaiting() override { return Database().IsWaiting(); }
    bool IsPrimary() override
    {
        TQuellixDB& db = Database();
        // A busy file: recording waits until it can be used.
        if (!db.RetryOpen())
            return false;
        // A copy recording into memory stays out of the election and records only
        // while no other copy does, so that one that can use the file always may.
        if (db.IsFallback())
            return TMultiSync::IsLockFree();
        return MultiSync().IsPrimary();
    }
    bool IsCurrentNetworkSelected() override { return NetSelection().IsCurrentNetworkSelected(); }

    void Refresh() override { AdapterList().Refresh(); }
    void SaveToDB() override { AdapterList().SaveToDB(); }
    void LimitDatabaseWait(int milliseconds) override
    {
        TQuellixDB& db = Database();
        // The quit's own save gets its one short wait even after a quit signal.
        db.SetBusyAbort(nullptr);
        db.SetBusyTimeout(milliseconds);
    }
    void GetUnsavedTotals(TUsageTotals& totals) override { AdapterList().GetUnsavedTotals(totals); }
    void ResetActiveItems() override
    {
        for (const auto& item : AdapterList())
            if (item->Active())
                item->Reset();
    }
    bool DeviceError() override { return AdapterList().DeviceError; }
    const TRateHistory& HistoryIn() override { return AdapterList().HistoryIn; }
    const TRateHistory& HistoryOut() override { return AdapterList().HistoryOut; }
    void ClearAdapters() override { AdapterList().Clear(); }

    bool GetQuotaStatus(QString& text) override { return Quota().GetStatus(text); }
    void ResetHourStatusCache() override { Database().ResetHourStatusCache(); }
    void ApplyCustomRanges(const QString& text) override { UserRanges().Parse(text, false); }
    void SetUptimeEnabled(bool value) override { Uptime().SetEnabled(value); }
    void SetPeerSyncEnabled(bool value) override { PeerSync().SetEnabled(value); }

    void ShowError(const QString& text) override { ShowErrorMessage(text); }

    bool HeadlessDisplay() override { return IsHeadlessPlatform(); }
    bool ApplicationsAvailable() override { return TProcessCollector::IsAvailable(); }
    void ActivateApplicationsOnly() override
    {
        for (const auto& item : AdapterList())
            item->SetActive(item->Kind == akApplications);
    }
    TAboutStats ReadAboutStats() override { return quellix::ReadAboutStats(Database()); }
    bool OpenDocument(const QString& url) override { return GetOSUtil().OpenDocument(url); }
    bool Shutdown(uint8_t mode, QString& error) override
    {
        return TPowerControl::CreatePlatform()->Shutdown(mode, error);
    }

    bool GraphWindowsAvailable() override { return true; }
    QList<TGraphMenuEntry> GraphEntries() override
    {
        QList<TGraphMenuEntry> entries;
        for (int i = 0; i < AdapterList().Count(); ++i) {
            TAdapterItemEx* item = AdapterList().ItemsEx(i);
            if (item->Active())
                entries << TGraphMenuEntry{item->GetDisplayName(), item->HasGraph()};
        }
        return entries;
    }
    bool AnyGraphOpen() override { return AdapterList().AnyGraphOpen(); }
    void ToggleGraph(int index) override
    {
        int active = 0;
        for (int i = 0; i < AdapterList().Count(); ++i) {
            TAdapterItemEx* item = AdapterList().ItemsEx(i);
            if (!item->Active())
                continue;
            if (active++ != index)
                continue;
            if (item->HasGraph())
                item->CloseGraph();
            else
                item->ShowGraph();
            return;
        }
    }
    void ShowAllGraphs() override
    {
        for (int i = 0; i < AdapterList().Count(); ++i)
            if (AdapterList().ItemsEx(i)->Active())
                AdapterList().ItemsEx(i)->ShowGraph();
    }
    void CloseAllGraphs() override
    {
        for (int i = 0; i < AdapterList().Count(); ++i)
            AdapterList().ItemsEx(i)->CloseGraph();
    }
    void OpenPinnedGraphs() override { quellix::OpenPinnedGraphs(AdapterList()); }
    void UpdateGraphWindows() override { quellix::UpdateGraphWindows(); }
    void ApplySettingsToGraphWindows() override { quellix::ApplySettingsToGraphWindows(); }
    void SetGraphChangeHandler(std::function<void()> handler) override
    {
        // Items added later take the list's handler; those loaded already get it here.
        AdapterList().OnChange = [handler](TAdapterItemEx*) {
            if (handler)
                handler();
        };
        for (int i = 0; i < AdapterList().Count(); ++i)
            AdapterList().ItemsEx(i)->OnChange = AdapterList().OnChange;
    }
    std::unique_ptr<TUsageReportServices> UsageReportServices() override { return CreateUsageReportServices(); }
};

}  // namespace

std::unique_ptr<TMainViewServices> CreateProgramServices()
{
    return std::make_unique<TProgramServices>();
}

}  // namespace quellix
