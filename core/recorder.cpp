// The recorder's tick, pause and resume and saves; see recorder.h.
#include "core/recorder.h"

#include "core/settings.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QDateTime>
#include <stdexcept>
#include <utility>

namespace quellix {

TRecorderServices::~TRecorderServices() = default;

QString TRecorderServices::KeepUnsavedAt(TDateTime)
{
    throw std::runtime_error("these services keep no unsaved usage");
}

// --- the recorder -------------------------------------------------------------------

TRecorder::TRecorder(TRecorderServices& services) : m_services(services) {}

template <class Body>
bool TRecorder::Step(const char* name, Body&& body, TRecurringError* recurring)
{
    return Guard(lcApp, name, std::forward<Body>(body), ReportTo(OnError), recurring);
}

void TRecorder::Elect()
{
    // Without an election (no data folder) this copy records nothing; every tick asks
    // again and reports why.
    Step("electing the recording instance", [this] { m_lastPrimary = m_services.IsPrimary(); }, &m_electionError);
    if (m_lastPrimary)
        LogRecordingChange(true);
}

void TRecorder::Start()
{
    m_started = true;
    Read();
}

bool TRecorder::BookFirstReading()
{
    const bool recover = m_firstReading == TFirstReading::Recover;
    m_recording = true;
    // What a quit kept was booked first, earlier in the tick: its booking clears the
    // readings of that quit's last save, whose rise it holds. Had it failed, a gap
    // would count the kept bytes a second time once the file is booked.
    // A booking that fails (another copy's start reads the whole file for longer than
    // a write waits) is tried again at the next tick, from the same first reading:
    // until then the stored readings stay as the run before left them, and no save
    // of this run comes first.
    if (!Step("booking the first reading of the counters",
              [&] { m_services.BookCounterGaps(recover && m_keptBooked); }, &m_readingsError))
        return false;
    m_firstReading = TFirstReading::None;
    return true;
}

bool TRecorder::FirstReadingPending() const
{
    return m_recording && m_firstReading != TFirstReading::None;
}

void TRecorder::Read()
{
    m_services.Refresh();
    m_readAt = ClockNowUtcMSecs();
    if (m_readAt >= m_hourStart && m_readAt < m_hourEnd)
        return;
    // Once an hour: a local-time conversion costs more than the rest of a tick. The
    // hour starts where the local minutes and seconds were zero, which holds for
    // zones offset by half hours and across daylight-saving changes alike.
    const QTime local = QDateTime::fromMSecsSinceEpoch(m_readAt, Qt::LocalTime).time();
    m_hourStart = m_readAt - (local.minute() * 60000 + local.second() * 1000 + local.msec());
    m_hourEnd = m_hourStart + 3600000;
}

bool TRecorder::HourChanged() const
{
    if (m_readAt == 0)
        return false;
    const int64_t now = ClockNowUtcMSecs();
    return now < m_hourStart || now >= m_hourEnd;
}

void TRecorder::SaveToDB()
{
    if (HourChanged())
        m_services.SaveToDBAt(FromQDateTime(QDateTime::fromMSecsSinceEpoch(m_readAt, Qt::LocalTime)));
    else
        m_services.SaveToDB();
}

TDateTime TRecorder::CountedAt() const
{
    if (m_readAt == 0)
        return Now();
    return FromQDateTime(QDateTime::fromMSecsSinceEpoch(m_readAt, Qt::LocalTime));
}

bool TRecorder::IsMonitoringAllowed()
{
    // The election first: a copy that does not record never touches the network list.
    if (!m_services.IsPrimary())
        return false;
    return Settings().NetSelection != 1 || m_services.IsCurrentNetworkSelected();
}

bool TRecorder::Tick()
{
    if (m_inTick) {
        qCDebug(lcApp) << "tick skipped: the previous one is still running";
        return false;
    }
    m_inTick = true;
    Step("the tick", [this] { TickBody(); }, &m_tickError);
    m_inTick = false;
    return true;
}

void TRecorder::TickBody()
{
    ++m_tickCount;
    // A session end that was cancelled: the program runs on and its quit saves again.
    m_exitSaved = false;
    if (m_sourcesEnded) {
        m_sourcesEnded = false;
        Guard(lcApp, "starting the sources again", [this] { m_services.RestartEndedSources(); });
    }
    if (m_databaseWaiting && !m_services.DatabaseWaiting()) {
        m_databaseWaiting = false;
        qCInfo(lcApp) << "the usage database is in use now: adapters and settings are loaded from it";
        if (OnDatabaseReady)
            OnDatabaseReady();
    }
    // A failed step ends the tick; the next tick tries again.
    bool allowed = false;
    if (!Step("checking whether this copy records", [&] { allowed = IsMonitoringAllowed(); }, &m_electionError))
        return;
    if (allowed) {
        Resume();
        // Before this run's first save, so the hours are booked in their order. A
        // failure is reported once; the files stay and the next tick tries again.
        if (!m_keptBooked
            && Step("booking the usage kept at an earlier quit", [this] { m_services.BookKeptUsage(); }, &m_keptError))
            m_keptBooked = true;
        if (m_workersPending) {
            m_workersPending = false;
            SwitchWorkers(true);
        }
        // The bytes counted before the hour changed are booked into the hour that
        // ended before anything is counted into the new one. A failure is reported
        // as the minute's is; the tick reads on, and what stays unsaved goes into the
        // new hour with the next save.
        if (m_countedSinceSave && HourChanged() && !FirstReadingPending()) {
            if (Step("saving the usage of the hour that ended", [this] { SaveToDB(); }, &m_saveError)) {
                m_countedSinceSave = false;
                if (OnSaved && !Step("checking the quota", [this] { OnSaved(); }, &m_quotaError))
                    return;
            }
        }
        if (!Step("reading the counters", [this] { Read(); }, &m_refreshError))
            return;
        m_countedSinceSave = true;
        qCDebug(lcApp) << "tick" << m_tickCount << "read the counters";
        if (m_firstReading != TFirstReading::None && !BookFirstReading())
            return;
        if (OnRead)
            OnRead();
        if (m_tickCount % kSaveTicks == 0) {
            if (!Step("saving the usage", [this] { SaveToDB(); }, &m_saveError))
                return;
            m_countedSinceSave = false;
            if (OnSaved && !Step("checking the quota", [this] { OnSaved(); }, &m_quotaError))
                return;
            // Due automatic reports start here once they exist.
        }
        if (OnRecorded)
            OnRecorded();
    } else {
        Pause();
    }
    const bool deviceError = m_services.DeviceError();
    const bool primary = m_services.IsPrimary();
    // A copy that starts beside a recording one says once that it waits.
    if (primary != m_lastPrimary || (!primary && !m_toldNotRecording))
        LogRecordingChange(primary);
    if (deviceError != m_lastDeviceError || primary != m_lastPrimary) {
        m_lastDeviceError = deviceError;
        m_lastPrimary = primary;
        StateChanged();
    }
    if (OnTickEnd)
        OnTickEnd();
}

void TRecorder::SaveCounted(const char* step)
{
    if (!m_countedSinceSave)
        return;
    Step(step, [this] {
        if (!m_services.IsPrimary())
            return;
        SaveToDB();
        m_countedSinceSave = false;
    }, &m_saveError);
}

void TRecorder::Pause()
{
    if (m_paused)
        return;
    // What was counted before the gate closed is booked, not dropped with the reset.
    SaveCounted("saving the usage before the pause");
    // What moves while paused is nobody's: the readings go, and this copy's next
    // reading starts afresh. A copy that has not recorded leaves them to the one
    // that does, unless it is that one and its network is not selected.
    bool primary = false;
    Guard(lcApp, "checking whether this copy records", [&] { primary = m_services.IsPrimary(); });
    if (m_recording || primary) {
        Step("forgetting the counter readings", [this] { m_services.ForgetCounterReadings(); }, &m_readingsError);
        m_recording = false;
        m_firstReading = TFirstReading::Restart;
    }
    SwitchWorkers(false);
    m_workersPending = false;  // the resume step switches them
    m_services.ResetActiveItems();
    m_countedSinceSave = false;
    m_paused = true;
    StateChanged();
}

void TRecorder::Resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    StateChanged();
    SwitchWorkers(true);
}

void TRecorder::ApplySettings()
{
    bool allowed = false;
    Step("checking whether this copy records", [&] { allowed = IsMonitoringAllowed(); });
    SwitchWorkers(allowed);
    // Settings applied while the gate is closed but no pause has begun (at start-up,
    // before this copy won the election) would otherwise leave the workers off for
    // good: no resume step follows without a pause.
    m_workersPending = !allowed && !m_paused;
}

void TRecorder::SwitchWorkers(bool allowed)
{
    const TSettings& s = Settings();
    Step("switching the connection monitor", [&] { m_services.SetUptimeEnabled(s.EnableUptime && allowed); });
    Step("switching the usage exchange", [&] { m_services.SetPeerSyncEnabled(s.EnablePeerSync && allowed); });
}

void TRecorder::LogRecordingChange(bool primary)
{
    if (primary)
        qCInfo(lcApp) << "this copy records usage";
    else
        qCInfo(lcApp) << "this copy does not record usage now: another copy records, or the usage database is busy";
    m_toldNotRecording = !primary;
}

void TRecorder::StateChanged()
{
    if (OnStateChanged)
        OnStateChanged();
}

void TRecorder::SaveOnExit()
{
    if (m_exitSaved)
        return;
    m_exitSaved = true;
    const auto save = [this] {
        if (!m_services.IsPrimary())
            return;
        bool limited = false;
        const auto limitWait = [&] {
            if (!limited)
                m_services.LimitDatabaseWait(kExitWaitMs);
            limited = true;
        };
        // An hour that ended since the last tick keeps its own bytes (once the first
        // reading is booked: no save of a run comes before that).
        if (m_countedSinceSave && HourChanged() && !FirstReadingPending()) {
            limitWait();
            SaveToDB();
            m_countedSinceSave = false;
        }
        // The last second: the bytes since the last tick are counted too, so what is
        // booked ends at the quit and not up to a second before it.
        if (m_started && !m_paused) {
            Guard(lcApp, "the last reading before the quit", [this] {
                if (!IsMonitoringAllowed())
                    return;
                // What a source still holds is in this reading, not lost after it.
                m_sourcesEnded = true;
                Guard(lcApp, "ending the sources for the quit", [this] { m_services.EndSourcesForQuit(); });
                Read();
                m_countedSinceSave = true;
            });
        }
        // A clean end leaves no readings: the next start has nothing to book.
        const bool recording = m_recording;
        const TFirstReading firstLeft = FirstReadingPending() ? m_firstReading : TFirstReading::None;
        m_recording = false;
        m_firstReading = TFirstReading::Restart;
        if (!m_countedSinceSave) {
            if (recording) {
                limitWait();
                Guard(lcApp, "forgetting the counter readings", [this] { m_services.ForgetCounterReadings(); });
            }
            return;
        }
        limitWait();
        if (firstLeft != TFirstReading::None) {
            // The first reading's booking never got through: once more, so that the
            // readings this save clears are booked up to where the run counted from.
            Guard(lcApp, "booking the first reading of the counters",
                  [&] { m_services.BookCounterGaps(firstLeft == TFirstReading::Recover && m_keptBooked); });
        }
        if (recording)
            m_services.EndCounterReadings();
        SaveToDB();
        m_countedSinceSave = false;
    };
    // No box: the program is on its way out. What cannot be saved is kept for the
    // next start; the log says where, or what is lost when even that fails.
    const auto keepWhatIsLeft = [this](const QString& error) {
        TUsageTotals left;
        Guard(lcApp, "counting the usage not saved", [&] { m_services.GetUnsavedTotals(left); });
        const QString in = QString::number(left.DataIn) + QStringLiteral(" bytes");
        const QString out = QString::number(left.DataOut) + QStringLiteral(" bytes");
        QString keptIn;
        if (m_countedSinceSave
            && Guard(lcApp, "keeping the usage not saved", [&] { keptIn = m_services.KeepUnsavedAt(CountedAt()); })) {
            m_countedSinceSave = false;
            qCWarning(lcApp).noquote() << Format(QStringLiteral("the last usage could not be saved now: %s received "
                                                               "and %s sent since the last save are kept in %s and "
                                                               "booked by the next start (%s)"),
                                                {in, out, keptIn, error});
            return;
        }
        qCCritical(lcApp).noquote() << Format(QStringLiteral("the last usage could not be saved and is lost: %s "
                                                            "received and %s sent since the last save (%s)"),
                                             {in, out, error});
    };
    Guard(lcApp, "saving the last usage", save, keepWhatIsLeft);
}

}  // namespace quellix
