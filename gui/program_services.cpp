// The main form's services over the program's singletons: the adapter registry, the
// recording-instance election, the known networks, the settings, the quota, the
// usage database, the custom address ranges, the connection monitor, the usage
// exchange and the message boxes. Each call is one call of the engine or core;
// nothing is decided here: the recorder's part goes to the core's program engine.
#include "gui/main_view.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/dialogs.h"
#include "core/legacy.h"
#include "core/monitoring.h"
#include "core/multi_sync.h"
#include "core/net_selection.h"
#include "core/os_util.h"
#include "core/power.h"
#include "core/process_track.h"
#include "core/quota.h"
#include "core/settings.h"
#include "gui/graph_registry.h"
#include "gui/start_up.h"
#include "gui/usage_report.h"

namespace quellix {

namespace {

// Holds only the recorder engine as state of its own. The adapter list, settings, quota and
// database are fetched through their accessors at each call, so no reference to them is kept here.
class TProgramServices final : public TMainViewServices {
public:
    void LoadNetSelection() override { NetSelection().Load(); }
    void LoadAdapters() override
    {
        // The first start that finds a keyring moves routers' secrets stored in the clear there.
        MoveRouterSecretsToKeyring(Database());
        // Loaded after the move, so the list is read from the database as the move left it.
        AdapterList().LoadFromDB();
    }
    void LoadSettings() override
    {
        Settings().Load();
        // The first start that finds a keyring moves a password stored in the clear there.
        Settings().MoveSecretsToKeyring();
    }
    void SaveSettings() override { Settings().Save(); }
    bool HasLocalAdapter() override { return AdapterList().HasKind(akInterface); }
    bool ImportLegacyData() override { return TLegacyData().Import(); }

    bool DatabaseWaiting() override { return m_engine->DatabaseWaiting(); }
    bool IsPrimary() override { return m_engine->IsPrimary(); }
    bool IsCurrentNetworkSelected() override { return m_engine->IsCurrentNetworkSelected(); }
    void Refresh() override { m_engine->Refresh(); }
    void SaveToDB() override { m_engine->SaveToDB(); }
    void SaveToDBAt(TDateTime countedAt) override { m_engine->SaveToDBAt(countedAt); }
    void ForgetCounterBases() override { m_engine->ForgetCounterBases(); }
    void LimitDatabaseWait(int milliseconds) override { m_engine->LimitDatabaseWait(milliseconds); }
    void GetUnsavedTotals(TUsageTotals& totals) override { m_engine->GetUnsavedTotals(totals); }
    QString KeepUnsavedAt(TDateTime countedAt) override { return m_engine->KeepUnsavedAt(countedAt); }
    void BookKeptUsage() override { m_engine->BookKeptUsage(); }
    void BookCounterGaps(bool bookGaps) override { m_engine->BookCounterGaps(bookGaps); }
    void EndCounterReadings() override { m_engine->EndCounterReadings(); }
    void ForgetCounterReadings() override { m_engine->ForgetCounterReadings(); }
    void ResetActiveItems() override { m_engine->ResetActiveItems(); }
    bool DeviceError() override { return m_engine->DeviceError(); }
    void SetUptimeEnabled(bool value) override { m_engine->SetUptimeEnabled(value); }
    void SetPeerSyncEnabled(bool value) override { m_engine->SetPeerSyncEnabled(value); }

    const TRateHistory& HistoryIn() override { return AdapterList().HistoryIn; }
    const TRateHistory& HistoryOut() override { return AdapterList().HistoryOut; }
    void ClearAdapters() override { AdapterList().Clear(); }

    bool GetQuotaStatus(QString& text) override { return Quota().GetStatus(text); }
    void ResetHourStatusCache() override { Database().ResetHourStatusCache(); }
    void ApplyCustomRanges(const QString& text) override { UserRanges().Parse(text, false); }

    void ShowError(const QString& text) override { ShowErrorMessage(text); }

    bool HeadlessDisplay() override { return IsHeadlessPlatform(); }
    bool ApplicationsAvailable() override { return TProcessCollector::IsAvailable(); }
    void ActivateApplicationsOnly() override
    {
        // Sets each item both ways: those of the applications kind become active and the rest
        // inactive, whatever they were before.
        for (const auto& item : AdapterList())
            item->SetActive(item->Kind == akApplications);
    }
    // The namespace must be spelled out: inside the class the plain name finds this member, which
    // takes no argument.
    TAboutStats ReadAboutStats() override { return quellix::ReadAboutStats(Database()); }
    bool OpenDocument(const QString& url) override { return GetOSUtil().OpenDocument(url); }
    bool Shutdown(uint8_t mode, QString& error) override
    {
        return TPowerControl::CreatePlatform()->Shutdown(mode, error);
    }

    bool GraphWindowsAvailable() override { return true; }
    // Lists active adapters only, in list order. An entry's position is therefore not the
    // adapter's index: with A inactive and B and C active, entry 0 is B and entry 1 is C.
    // ToggleGraph takes this position, so both must skip the same adapters.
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
    // The index is a position among the active adapters, as GraphEntries lists them. They are
    // counted again at the time of the call, so a change of active adapters since the entries were
    // read can make the same index mean another one.
    void ToggleGraph(int index) override
    {
        int active = 0;
        for (int i = 0; i < AdapterList().Count(); ++i) {
            TAdapterItemEx* item = AdapterList().ItemsEx(i);
            if (!item->Active())
                continue;
            // Compares the position before stepping it. For index 1 with A inactive and B and C
            // active, A is skipped uncounted, B is 0 and passed over, and C is 1 and toggled.
            if (active++ != index)
                continue;
            if (item->HasGraph())
                item->CloseGraph();
            else
                item->ShowGraph();
            // Ends at the one match. An index that is negative or past the last active adapter
            // reaches the end of the loop and changes nothing.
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
        // Unlike ShowAllGraphs, doesn't ask whether the adapter is active, so a window left open
        // by one that has since become inactive is closed too.
        for (int i = 0; i < AdapterList().Count(); ++i)
            AdapterList().ItemsEx(i)->CloseGraph();
    }
    void OpenPinnedGraphs() override { quellix::OpenPinnedGraphs(AdapterList()); }
    // Without the namespace this would call itself without end: the member has the same name and
    // the same empty parameter list.
    void UpdateGraphWindows() override { quellix::UpdateGraphWindows(); }
    void SetElectedHandler(std::function<void()> handler) override
    {
        // Set on the class, not on an object held here, so the handler isn't tied to the life of
        // these services. What it captures must last as long as it can be called.
        TMultiSync::SetElectedHandler(std::move(handler));
    }
    void SetGraphChangeHandler(std::function<void()> handler) override
    {
        // Items added later take the list's handler; those loaded already get it here.
        AdapterList().OnChange = [handler](TAdapterItemEx*) {
            // The wrapper is installed even for an empty handler, and calling an empty
            // std::function throws, hence the test. Passing an empty handler thus turns the
            // notifications off.
            if (handler)
                handler();
        };
        // Each item gets a copy of the list's function, so replacing the handler later has to go
        // through this loop again to reach the items already loaded.
        for (int i = 0; i < AdapterList().Count(); ++i)
            AdapterList().ItemsEx(i)->OnChange = AdapterList().OnChange;
    }
    std::unique_ptr<TUsageReportServices> UsageReportServices() override { return CreateUsageReportServices(); }

private:
    // Made together with the services and, being const, never replaced: the calls above all reach
    // the same engine, which is destroyed with this object.
    const std::unique_ptr<TRecorderEngine> m_engine = CreateProgramEngine();
};

}  // namespace

// The caller owns the result. Each call asks for an engine as well, so a second object would not
// share the first one's m_engine pointer.
std::unique_ptr<TMainViewServices> CreateProgramServices()
{
    return std::make_unique<TProgramServices>();
}

}  // namespace quellix
