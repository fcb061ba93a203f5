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
#include "gui/start_up.h"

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

    // The graph windows are not part of this build yet.
    bool GraphWindowsAvailable() override { return false; }
    QList<TGraphMenuEntry> GraphEntries() override
    {
        QList<TGraphMenuEntry> entries;
        for (const auto& item : AdapterList())
            if (item->Active())
                entries << TGraphMenuEntry{item->GetDisplayName(), false};
        return entries;
    }
    bool AnyGraphOpen() override { return false; }
    void ToggleGraph(int) override {}
    void ShowAllGraphs() override {}
    void CloseAllGraphs() override {}
};

}  // namespace

std::unique_ptr<TMainViewServices> CreateProgramServices()
{
    return std::make_unique<TProgramServices>();
}

}  // namespace quellix
