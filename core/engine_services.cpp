// The engine's services over the program's singletons; see engine_services.h.
#include "core/engine_services.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/legacy.h"
#include "core/monitoring.h"
#include "core/multi_sync.h"
#include "core/net_selection.h"
#include "core/peer_sync.h"
#include "core/power.h"
#include "core/process_track.h"
#include "core/quota.h"
#include "core/router_secrets.h"
#include "core/settings.h"
#include "core/uptime.h"
#include "general/guard.h"
#include "general/log.h"

#include <utility>

namespace quellix {

std::unique_ptr<TEngineServices> CreateProgramEngineServices()
{
    return std::make_unique<TProgramEngineServices>();
}

// --- start-up ---------------------------------------------------------------------

void TProgramEngineServices::LoadNetSelection()
{
    NetSelection().Load();
}

void TProgramEngineServices::LoadAdapters()
{
    AdapterList().LoadFromDB();
    // The first start that finds a keyring moves routers' secrets stored in the clear
    // there, in the background.
    MoveRouterSecretsToKeyring(Database());
}

void TProgramEngineServices::LoadSettings()
{
    Settings().Load();
    // A damaged file's settings copied in later are read again, and every window and
    // the engine take them as after the settings window's OK.
    Database().OnSettingsCopied = [] {
        Guard(lcApp, "reading the settings of the damaged usage database", [] {
            Settings().Reload(Database());
            qCInfo(lcApp) << "the settings of the damaged usage database are in use";
        });
        Settings().Changes().Notify(TSettingsScope::Everything);
    };
    // The first start that finds a keyring moves a password stored in the clear there.
    Settings().MoveSecretsToKeyring();
}

void TProgramEngineServices::SaveSettings()
{
    Settings().Save();
}

bool TProgramEngineServices::HasLocalAdapter()
{
    return AdapterList().HasKind(akInterface);
}

bool TProgramEngineServices::ImportLegacyData()
{
    return TLegacyData().Import();
}

bool TProgramEngineServices::ApplicationsAvailable()
{
    return TProcessCollector::IsAvailable();
}

void TProgramEngineServices::ActivateApplicationsOnly()
{
    for (const auto& item : AdapterList())
        item->SetActive(item->Kind == akApplications);
}

void TProgramEngineServices::ClearAdapters()
{
    AdapterList().Clear();
}

// --- the recorder's -----------------------------------------------------------------

bool TProgramEngineServices::DatabaseWaiting()
{
    return Database().IsWaiting();
}

bool TProgramEngineServices::IsPrimary()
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

bool TProgramEngineServices::IsCurrentNetworkSelected()
{
    return NetSelection().IsCurrentNetworkSelected();
}

void TProgramEngineServices::Refresh()
{
    AdapterList().Refresh();
}

void TProgramEngineServices::SaveToDB()
{
    AdapterList().SaveToDB();
}

void TProgramEngineServices::SaveToDBAt(TDateTime countedAt)
{
    AdapterList().SaveToDB(countedAt);
}

void TProgramEngineServices::ForgetCounterBases()
{
    AdapterList().ForgetCounterBases();
}

void TProgramEngineServices::LimitDatabaseWait(int milliseconds)
{
    TQuellixDB& db = Database();
    // The quit's own save gets its one short wait even after a quit signal. Only a
    // job's stop refuses it, which the program's connection never follows.
    const bool quitFlagOff = db.SetBusyAbort(nullptr);
    Q_ASSERT(quitFlagOff);
    db.SetBusyTimeout(milliseconds);
}

void TProgramEngineServices::GetUnsavedTotals(TUsageTotals& totals)
{
    AdapterList().GetUnsavedTotals(totals);
}

QString TProgramEngineServices::KeepUnsavedAt(TDateTime countedAt)
{
    return AdapterList().KeepUnsaved(countedAt);
}

void TProgramEngineServices::BookKeptUsage()
{
    TQuellixDB& db = Database();
    // In memory they would be lost again at the quit.
    if (!db.IsFallback() && !db.IsWaiting())
        db.BookKeptUsage();
}

void TProgramEngineServices::BookCounterGaps(bool bookGaps)
{
    // In memory they would book into nothing, or book twice into the file later.
    TQuellixDB& db = Database();
    if (db.IsFallback() || db.IsWaiting())
        return;
    AdapterList().BookCounterGaps(bookGaps);
}

void TProgramEngineServices::EndCounterReadings()
{
    AdapterList().EndCounterReadings();
}

void TProgramEngineServices::ForgetCounterReadings()
{
    TQuellixDB& db = Database();
    if (!db.IsFallback() && !db.IsWaiting())
        AdapterList().ForgetCounterReadings();
}

void TProgramEngineServices::EndSourcesForQuit()
{
    for (const auto& item : AdapterList())
        if (item->Active() && item->Device())
            item->Device()->EndForQuit();
}

void TProgramEngineServices::RestartEndedSources()
{
    // A device's thread ends only with the device, or when the quit ended the source.
    for (const auto& item : AdapterList())
        if (item->Active() && item->Device() && item->Device()->Finished()) {
            item->SetActive(false);
            item->SetActive(true);
        }
}

void TProgramEngineServices::ResetActiveItems()
{
    for (const auto& item : AdapterList())
        if (item->Active())
            item->Reset();
}

bool TProgramEngineServices::DeviceError()
{
    return AdapterList().DeviceError;
}

void TProgramEngineServices::SetUptimeEnabled(bool value)
{
    Uptime().SetEnabled(value);
}

void TProgramEngineServices::SetPeerSyncEnabled(bool value)
{
    PeerSync().SetEnabled(value);
}

// --- the engine's own -----------------------------------------------------------------

const TRateHistory& TProgramEngineServices::HistoryIn()
{
    return AdapterList().HistoryIn;
}

const TRateHistory& TProgramEngineServices::HistoryOut()
{
    return AdapterList().HistoryOut;
}

bool TProgramEngineServices::GetQuotaStatus(QString& text)
{
    return Quota().GetStatus(text);
}

void TProgramEngineServices::ResetHourStatusCache()
{
    Database().ResetHourStatusCache();
}

void TProgramEngineServices::ApplyCustomRanges(const QString& text)
{
    UserRanges().Parse(text, false);
}

bool TProgramEngineServices::Shutdown(uint8_t mode, QString& error)
{
    return TPowerControl::CreatePlatform()->Shutdown(mode, error);
}

void TProgramEngineServices::SetElectedHandler(std::function<void()> handler)
{
    TMultiSync::SetElectedHandler(std::move(handler));
}

}  // namespace quellix
