// The user's one traffic notification rule: it counts the bytes of the current
// window, tests the rule once a second and fires the chosen actions in a fixed
// order. Running a file (or playing it, for a sound) and sending the e-mail are
// done here; the actions that need windows are the owner's callbacks. It never
// starts anything through a shell and never as root, and it does not decide when
// monitoring is allowed (the main loop calls Tick only then).
#pragma once

#include "core/common.h"
#include "general/date_time.h"
#include "general/guard.h"
#include "general/job_runner.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace quellix {

class TSettings;
class TEmailMessage;

// NotifyActions bits.
enum TNotifyAction : uint8_t {
    naMessage = 1,
    naRunFile = 2,
    naShutdown = 4,
    naShowGraphs = 8,
    naEmail = 16,
    naBeep = 32,
};

// The settings of the rule, copied at each tick (the settings window may change
// them between two ticks).
struct TNotifyRule {
    bool Enabled = false;
    uint8_t Condition = 0;   // 0 uploaded, 1 downloaded, 2 either, 3 both
    uint8_t Comparison = 0;  // 0 more than, 1 less than
    uint32_t SizeValue = 0;
    uint8_t SizeUnit = 0;  // 0 KB, 1 MB, 2 GB
    uint32_t TimeValue = 0;
    uint8_t TimeUnit = 0;  // 0 seconds, 1 minutes, 2 hours
    uint8_t Hours = hsIgnoreHour;
    uint8_t Actions = 0;
    QString ExecFile;
    QString Message;
    QString SmtpAddr;

    static TNotifyRule FromSettings(const TSettings& s);
};

// The threshold in bytes: value times kilo, kilo squared or kilo cubed. 64-bit: a
// 32-bit value in GB is far beyond 32 bits; a product beyond 64 bits saturates.
// An unknown unit gives 0 (a "more than" rule then fires at the first byte, as
// with the value 0).
uint64_t NotifyThreshold(uint32_t value, uint8_t unit, uint64_t kilo);
// The window's length in seconds (value, times 60, times 3600).
int64_t NotifyWindowSeconds(uint32_t value, uint8_t unit);
// Whether the rule fires for the window's counts. "Less than" is tested only once
// the window is over; unknown conditions or comparisons never fire. Exactly at the
// threshold neither comparison fires.
bool NotifyRuleFires(const TNotifyRule& rule, uint64_t threshold, uint64_t bytesIn, uint64_t bytesOut,
                     bool windowOver);
// Files the rule plays instead of running: by extension, in any letter case.
bool IsNotifySoundFile(const QString& fileName);
// The program and its arguments of a file to run: a text that as a whole names an
// existing executable file is that file (made absolute) with no arguments; any other
// is split as a command line (quotes respected, no shell). Empty when nothing is left.
QStringList NotifyCommandLine(const QString& expanded);

class TNotifyHandler {
public:
    struct TWindow {
        TDateTime Start = kNoDate;
        uint64_t BytesIn = 0;
        uint64_t BytesOut = 0;
    };

    TNotifyHandler();
    ~TNotifyHandler();
    TNotifyHandler(const TNotifyHandler&) = delete;
    TNotifyHandler& operator=(const TNotifyHandler&) = delete;

    // One second's received and sent bytes; never throws (each action is guarded on
    // its own, so a failing one does not keep the later ones from running).
    void Tick(uint64_t bytesIn, uint64_t bytesOut);
    void RestartWindow();
    // The text of the message and the e-mail: the user's message (when set), two
    // line breaks, then the window's sent and received volumes.
    QString GetText() const;
    const TWindow& Window() const { return m_window; }

    // The owner's actions; each gets the handler.
    std::function<void(TNotifyHandler*)> OnShowGraphs;
    std::function<void(TNotifyHandler*)> OnMessage;
    std::function<void(TNotifyHandler*, const QString& error)> OnEmailFailed;
    std::function<void(TNotifyHandler*)> OnShutdown;
    std::function<void(TNotifyHandler*)> OnBeep;
    // A file that could not be run (or was refused): called once until a run
    // succeeds again, with the translated reason; the rule rearms either way.
    std::function<void(TNotifyHandler*, const QString& error)> OnRunFailed;

    // What the handler asks of the system; the defaults are the program's own, tests
    // replace them.
    std::function<TNotifyRule()> ReadRule;
    std::function<THourStatus()> CurrentHourStatus;
    std::function<uint64_t()> KiloBase;
    std::function<bool()> IsAdmin;
    std::function<bool(const QString& fileName)> PlaySound;
    // Starts program with args, detached; false when it could not be started.
    std::function<bool(const QString& program, const QStringList& args)> StartProgram;
    std::function<void(std::unique_ptr<TEmailMessage> msg)> SendEmail;

    // Abandons an e-mail still being sent for this handler (the program quits); its
    // completion is then not reported.
    void CancelEmail();

private:
    void RunFile(const QString& fileName);
    void SendNotificationEmail(const QString& recipients);
    void RunFailed(const QString& error);

    TWindow m_window;
    TRecurringError m_runError;
    // Shared with the e-mail's completion, which may come after the handler is gone.
    std::shared_ptr<bool> m_alive;
    // The newest e-mail's cancel flag, polled by the sender's thread.
    TCancelToken m_emailCancel;
};

TNotifyHandler& NotifyHandler();
void FreeNotifyHandler();

}  // namespace quellix
