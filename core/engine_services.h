// The engine's services over the program's singletons: the adapter registry, the
// usage database, the recording-instance election, the known networks, the
// settings, the quota, the custom address ranges, the connection monitor, the usage
// exchange and the power control. Most calls are the singleton's call as it stands;
// a few hold a rule of their own here: which copy may record (a busy file waits, a
// copy recording into memory records only while no other copy holds the election),
// that loading the adapters and the settings moves secrets kept in the clear to a
// keyring that has appeared, that a quit's last save gets its short wait even after
// a quit signal, and that kept usage, counter gaps and counter readings are booked
// or forgotten only in a file that is open (never in memory, nor while waiting).
#pragma once

#include "core/engine.h"

#include <memory>

namespace quellix {

// Open for a test that reads the counters elsewhere (a network namespace of its own).
class TProgramEngineServices : public TEngineServices {
public:
    void LoadNetSelection() override;
    void LoadAdapters() override;
    void LoadSettings() override;
    void SaveSettings() override;
    bool HasLocalAdapter() override;
    bool ImportLegacyData() override;
    bool ApplicationsAvailable() override;
    void ActivateApplicationsOnly() override;
    void ClearAdapters() override;

    bool DatabaseWaiting() override;
    bool IsPrimary() override;
    bool IsCurrentNetworkSelected() override;
    void Refresh() override;
    void SaveToDB() override;
    void SaveToDBAt(TDateTime countedAt) override;
    void ForgetCounterBases() override;
    void LimitDatabaseWait(int milliseconds) override;
    void GetUnsavedTotals(TUsageTotals& totals) override;
    QString KeepUnsavedAt(TDateTime countedAt) override;
    void BookKeptUsage() override;
    void BookCounterGaps(bool bookGaps) override;
    void EndCounterReadings() override;
    void ForgetCounterReadings() override;
    void EndSourcesForQuit() override;
    void RestartEndedSources() override;
    void ResetActiveItems() override;
    bool DeviceError() override;
    void SetUptimeEnabled(bool value) override;
    void SetPeerSyncEnabled(bool value) override;

    const TRateHistory& HistoryIn() override;
    const TRateHistory& HistoryOut() override;
    bool GetQuotaStatus(QString& text) override;
    void ResetHourStatusCache() override;
    void ApplyCustomRanges(const QString& text) override;
    bool Shutdown(uint8_t mode, QString& error) override;
    void SetElectedHandler(std::function<void()> handler) override;
};

std::unique_ptr<TEngineServices> CreateProgramEngineServices();

}  // namespace quellix
