// The engine's services over the program's singletons: the adapter registry, the
// usage database, the recording-instance election, the known networks, the
// settings, the quota, the custom address ranges, the connection monitor, the usage
// exchange and the power control. Only the gate's election holds a rule of its own
// here (which copy may record); everything else is the singleton's call.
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
