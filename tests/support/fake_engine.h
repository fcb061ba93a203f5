// The recorder's and the engine's services as fakes that log every call and answer
// what the test set: the recorder's tests use the recorder's part, the engine's and
// the main form's tests the whole. One step is one line of Log ("Refresh",
// "SaveToDB", "LimitDatabaseWait 2000", "SaveToDBAt yyyy-MM-dd HH:mm:ss",
// "LoadSettings", "GetQuotaStatus"); the switches of the connection monitor and the
// usage exchange go to Switches, only when they change. Also the notification rule
// those tests arm.
#pragma once

#include "core/common.h"
#include "core/engine.h"
#include "core/notify.h"
#include "core/power.h"
#include "core/recorder.h"
#include "core/settings.h"
#include "general/date_time.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace quellix::test {

// What the fake answers and what it was asked; shared with the test.
struct TFakeEngineState {
    QStringList Log;
    QStringList Switches;
    bool Primary = true;
    bool NetworkSelected = true;
    bool FailRefresh = false;
    bool FailSave = false;
    bool FailElection = false;  // as when no data folder for the election can be made
    bool FailUptimeSwitch = false;
    bool DatabaseWaiting = false;
    bool DeviceError = false;
    bool UptimeOn = false;
    bool PeerSyncOn = false;
    // Runs inside every Refresh, before a failure it is set to raise.
    std::function<void()> OnRefresh;
    // Keeping what the quit could not save: off (the engine's default raises) or the
    // hours asked for; and how often kept usage was booked.
    bool CanKeep = false;
    QList<TDateTime> KeptAt;
    int KeptBookings = 0;
    bool FailKeptBooking = false;
    bool FailGapBooking = false;
    // The kept bookings, the counter readings' calls and the saves, in their order
    // ("BookKeptUsage", "BookCounterGaps gaps" or "... no gaps", "EndCounterReadings",
    // "ForgetCounterReadings", "save").
    QStringList Readings;
    // The sources ended for the quit and started again, in their order, each end with
    // the refreshes logged before it ("EndSourcesForQuit after 0 refreshes",
    // "RestartEndedSources").
    QStringList Sources;

    // The engine's own questions.
    bool HasLocal = true;
    bool LegacyFound = false;
    bool QuotaReached = false;
    bool AppsAvailable = true;
    bool ShutdownAccepted = true;
    bool RealPower = false;  // ask the platform's power control (a test bus) instead
    TRateHistory In;
    TRateHistory Out;
};

// The calls of TRecorderServices over a state, on top of Base (TRecorderServices
// itself, or an interface derived from it). The state outlives the fake.
template <class Base>
class TFakeRecorderServicesOf : public Base {
public:
    explicit TFakeRecorderServicesOf(TFakeEngineState& state) : m_engine(state) {}

    bool DatabaseWaiting() override { return m_engine.DatabaseWaiting; }
    bool IsPrimary() override
    {
        if (m_engine.FailElection)
            throw std::runtime_error("Cannot create folder /nowhere: Permission denied");
        return m_engine.Primary;
    }
    bool IsCurrentNetworkSelected() override { return m_engine.NetworkSelected; }
    void Refresh() override
    {
        m_engine.Log << "Refresh";
        if (m_engine.OnRefresh)
            m_engine.OnRefresh();
        if (m_engine.FailRefresh)
            throw std::runtime_error("refresh failed");
    }
    void SaveToDB() override
    {
        m_engine.Log << "SaveToDB";
        m_engine.Readings << "save";
        if (m_engine.FailSave)
            throw std::runtime_error("disk I/O error");
    }
    void SaveToDBAt(TDateTime countedAt) override
    {
        m_engine.Log << QStringLiteral("SaveToDBAt ")
                            + ToQDateTime(countedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        m_engine.Readings << "save";
        if (m_engine.FailSave)
            throw std::runtime_error("disk I/O error");
    }
    void ForgetCounterBases() override { m_engine.Log << "ForgetCounterBases"; }
    void LimitDatabaseWait(int milliseconds) override
    {
        m_engine.Log << QStringLiteral("LimitDatabaseWait %1").arg(milliseconds);
    }
    // A fixed amount, so that a lost quit save has something to name.
    void GetUnsavedTotals(TUsageTotals& totals) override
    {
        totals = TUsageTotals{};
        totals.DataIn = 1234;
        totals.DataOut = 567;
    }
    void ResetActiveItems() override { m_engine.Log << "ResetActiveItems"; }
    QString KeepUnsavedAt(TDateTime countedAt) override
    {
        if (!m_engine.CanKeep)
            return Base::KeepUnsavedAt(countedAt);
        m_engine.KeptAt << countedAt;
        return QStringLiteral("/data/Quellix.db3.unsaved-1");
    }
    void BookKeptUsage() override
    {
        m_engine.Readings << "BookKeptUsage";
        if (m_engine.FailKeptBooking)
            throw std::runtime_error("database is locked");
        ++m_engine.KeptBookings;
    }
    void BookCounterGaps(bool bookGaps) override
    {
        m_engine.Readings << (bookGaps ? "BookCounterGaps gaps" : "BookCounterGaps no gaps");
        if (m_engine.FailGapBooking)
            throw std::runtime_error("database is locked");
    }
    void EndCounterReadings() override { m_engine.Readings << "EndCounterReadings"; }
    void ForgetCounterReadings() override { m_engine.Readings << "ForgetCounterReadings"; }
    void EndSourcesForQuit() override
    {
        m_engine.Sources << QStringLiteral("EndSourcesForQuit after %1 refreshes")
                                .arg(m_engine.Log.count(QStringLiteral("Refresh")));
    }
    void RestartEndedSources() override { m_engine.Sources << "RestartEndedSources"; }
    bool DeviceError() override { return m_engine.DeviceError; }
    // Like the real switches, a call with the current state changes nothing.
    void SetUptimeEnabled(bool value) override
    {
        if (m_engine.FailUptimeSwitch)
            throw std::runtime_error("cannot start the monitor");
        if (value != m_engine.UptimeOn)
            m_engine.Switches << (value ? "Uptime on" : "Uptime off");
        m_engine.UptimeOn = value;
    }
    void SetPeerSyncEnabled(bool value) override
    {
        if (value != m_engine.PeerSyncOn)
            m_engine.Switches << (value ? "PeerSync on" : "PeerSync off");
        m_engine.PeerSyncOn = value;
    }

protected:
    TFakeEngineState& m_engine;
};

using TFakeRecorderServices = TFakeRecorderServicesOf<TRecorderServices>;

// The engine's services: the loads, saves and the registry's calls logged, the
// histories, the quota's status and the power action answered from the state.
class TFakeEngineServices : public TFakeRecorderServicesOf<TEngineServices> {
public:
    explicit TFakeEngineServices(TFakeEngineState& state) : TFakeRecorderServicesOf(state) {}

    void LoadNetSelection() override { m_engine.Log << "LoadNetSelection"; }
    void LoadAdapters() override { m_engine.Log << "LoadAdapters"; }
    void LoadSettings() override { m_engine.Log << "LoadSettings"; }
    void SaveSettings() override { m_engine.Log << "SaveSettings"; }
    bool HasLocalAdapter() override { return m_engine.HasLocal; }
    bool ImportLegacyData() override
    {
        m_engine.Log << "ImportLegacyData";
        return m_engine.LegacyFound;
    }
    bool ApplicationsAvailable() override { return m_engine.AppsAvailable; }
    void ActivateApplicationsOnly() override { m_engine.Log << "ActivateApplicationsOnly"; }
    void ClearAdapters() override { m_engine.Log << "ClearAdapters"; }
    const TRateHistory& HistoryIn() override { return m_engine.In; }
    const TRateHistory& HistoryOut() override { return m_engine.Out; }
    bool GetQuotaStatus(QString& text) override
    {
        m_engine.Log << "GetQuotaStatus";
        text = QStringLiteral("80%");
        return m_engine.QuotaReached;
    }
    void ResetHourStatusCache() override { m_engine.Log << "ResetHourStatusCache"; }
    void ApplyCustomRanges(const QString&) override { m_engine.Log << "ApplyCustomRanges"; }
    bool Shutdown(uint8_t mode, QString& error) override
    {
        m_engine.Log << QStringLiteral("Shutdown %1").arg(mode);
        if (m_engine.RealPower)
            return TPowerControl::CreatePlatform()->Shutdown(mode, error);
        if (!m_engine.ShutdownAccepted)
            error = QStringLiteral("Access denied");
        return m_engine.ShutdownAccepted;
    }
};

// The notification rule the tick tests switch on: the message "Heavy download" when
// the bytes received within 60 s reach the smallest size, at any hour.
inline void ArmHeavyDownloadRule()
{
    TSettings& s = Settings();
    s.NotificationEnabled = true;
    s.NotifyCondition = 1;
    s.NotifyComparison = 0;
    s.NotifySizeValue = 1;
    s.NotifySizeUnit = 0;
    s.NotifyTimeValue = 60;
    s.NotifyHours = hsIgnoreHour;
    s.NotifyActions = naMessage;
    s.NotifyMessage = QStringLiteral("Heavy download");
}

}  // namespace quellix::test
