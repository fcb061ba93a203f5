// The traffic notification rule; see notify.h.
//
// Invariants:
//  1. A tick that fires always restarts the window, whatever its actions did: a
//     failing action must not make the rule fire again every second.
//  2. Each action runs under its own guard, in the fixed order, so a failing one
//     never keeps the later ones from running; a file that cannot be run is
//     reported once until a run succeeds again.
//  3. A file is never run through a shell, and nothing (a sound player neither) is
//     started while the program runs as root: the rule's file comes from settings
//     any process of the user can write.
#include "core/notify.h"

#include "core/db.h"
#include "core/formatter.h"
#include "core/os_util.h"
#include "core/settings.h"
#include "general/email.h"
#include "general/guard.h"
#include "general/lang.h"
#include "general/log.h"
#include "general/singleton.h"
#include "general/str_format.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <limits>

namespace quellix {

namespace {

TSingleton<TNotifyHandler> g_notifyHandler;

// Multiplies with saturation: a threshold past 2^64 bytes can never be reached.
uint64_t MulSat(uint64_t a, uint64_t b)
{
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a)
        return std::numeric_limits<uint64_t>::max();
    return a * b;
}

// Whole seconds from `from` to `to`, truncated as the run-time library's
// seconds-between does; negative when the clock went back.
int64_t WholeSecondsBetween(TDateTime from, TDateTime to)
{
    return static_cast<int64_t>((to - from) * kSecondsPerDay + (to >= from ? 1e-6 : -1e-6));
}

}  // namespace

TNotifyRule TNotifyRule::FromSettings(const TSettings& s)
{
    TNotifyRule r;
    r.Enabled = s.NotificationEnabled;
    r.Condition = s.NotifyCondition;
    r.Comparison = s.NotifyComparison;
    r.SizeValue = s.NotifySizeValue;
    r.SizeUnit = s.NotifySizeUnit;
    r.TimeValue = s.NotifyTimeValue;
    r.TimeUnit = s.NotifyTimeUnit;
    r.Hours = s.NotifyHours;
    r.Actions = s.NotifyActions;
    r.ExecFile = s.NotifyExecFile;
    r.Message = s.NotifyMessage;
    r.SmtpAddr = s.SmtpAddr;
    return r;
}

uint64_t NotifyThreshold(uint32_t value, uint8_t unit, uint64_t kilo)
{
    switch (unit) {
    case 0: return MulSat(value, kilo);
    case 1: return MulSat(value, MulSat(kilo, kilo));
    case 2: return MulSat(value, MulSat(kilo, MulSat(kilo, kilo)));
    default: return 0;
    }
}

int64_t NotifyWindowSeconds(uint32_t value, uint8_t unit)
{
    switch (unit) {
    case 1: return int64_t(value) * 60;
    case 2: return int64_t(value) * 3600;
    default: return int64_t(value);
    }
}

bool NotifyRuleFires(const TNotifyRule& rule, uint64_t threshold, uint64_t bytesIn, uint64_t bytesOut,
                     bool windowOver)
{
    if (rule.Comparison == 0) {
        switch (rule.Condition) {
        case 0: return bytesOut > threshold;
        case 1: return bytesIn > threshold;
        case 2: return bytesOut > threshold || bytesIn > threshold;
        case 3: return bytesOut > threshold && bytesIn > threshold;
        default: return false;
        }
    }
    if (rule.Comparison == 1 && windowOver) {
        switch (rule.Condition) {
        case 0: return bytesOut < threshold;
        case 1: return bytesIn < threshold;
        case 2: return bytesOut < threshold || bytesIn < threshold;
        case 3: return bytesOut < threshold && bytesIn < threshold;
        default: return false;
        }
    }
    return false;
}

bool IsNotifySoundFile(const QString& fileName)
{
    static const char* const kSounds[] = {"mp3", "wav", "flac", "m4a", "aac", "wma",
                                          "ogg", "aiff", "ape", "alac", "dts", "midi"};
    const QString suffix = QFileInfo(fileName).suffix();
    for (const char* ext : kSounds)
        if (suffix.compare(QLatin1String(ext), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList NotifyCommandLine(const QString& expanded)
{
    // The Browse button stores a bare path, and folder names often hold blanks
    // ("My Tools"): split, such a path would start the program its first word names.
    // A text that as a whole names an executable file is that program, alone.
    struct stat info {};
    const QByteArray native = QFile::encodeName(expanded);
    if (!native.isEmpty() && ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode)
        && ::access(native.constData(), X_OK) == 0)
        return {QFileInfo(expanded).absoluteFilePath()};
    return QProcess::splitCommand(expanded);
}

// --- the handler ------------------------------------------------------------------

TNotifyHandler::TNotifyHandler() : m_alive(std::make_shared<bool>(true))
{
    ReadRule = [] { return TNotifyRule::FromSettings(Settings()); };
    CurrentHourStatus = [] { return Database().GetCurrentHourStatus(); };
    KiloBase = [] { return Formatter().GetKiloBase(); };
    IsAdmin = [] { return GetOSUtil().IsAdmin(); };
    PlaySound = [](const QString& fileName) { return GetOSUtil().PlaySoundFile(fileName); };
    StartProgram = [](const QString& program, const QStringList& args) {
        return QProcess::startDetached(program, args);
    };
    SendEmail = [this](std::unique_ptr<TEmailMessage> msg) {
        // The password is read on the sending thread: a locked keyring's prompt may
        // wait for the user, and the main thread goes on meanwhile.
        TEmailSettings settings;
        Settings().GetEmailSettingsUnrevealed(settings);
        settings.ReadPassword = RevealEmailPassword;
        std::weak_ptr<bool> alive = m_alive;
        // The completion comes on the main thread; the handler may be gone by then.
        m_emailCancel = TCancelToken();
        EmailSender().SendAsync(
            settings, std::move(msg),
            [this, alive](bool success, const QString& error) {
                if (success || alive.expired())
                    return;
                qCWarning(lcApp).noquote() << "the notification e-mail failed:" << error;
                if (OnEmailFailed)
                    OnEmailFailed(this, error);
            },
            nullptr, m_emailCancel);
    };
    RestartWindow();
}

TNotifyHandler::~TNotifyHandler()
{
    CancelEmail();
}

void TNotifyHandler::CancelEmail()
{
    m_emailCancel.Cancel();
}

void TNotifyHandler::RestartWindow()
{
    m_window.Start = Now();
    m_window.BytesIn = 0;
    m_window.BytesOut = 0;
}

QString TNotifyHandler::GetText() const
{
    const TFormatter& f = Formatter();
    QString text = f.FormatVolume(m_window.BytesOut, QStringLiteral("\u25B2")) + QLatin1Char(' ')
                   + f.FormatVolume(m_window.BytesIn, QStringLiteral("\u25BC"));
    TNotifyRule rule;
    Guard(lcApp, "reading the notification message", [&] { rule = ReadRule(); });
    if (!rule.Message.isEmpty())
        text = rule.Message + QStringLiteral("\r\n\r\n") + text;
    return text;
}

void TNotifyHandler::Tick(uint64_t bytesIn, uint64_t bytesOut)
{
    TNotifyRule rule;
    if (!Guard(lcApp, "reading the notification rule", [&] { rule = ReadRule(); }) || !rule.Enabled)
        return;
    if (rule.Hours != hsIgnoreHour) {
        THourStatus status = hsIgnoreHour;
        // Without the hour's status this second is not counted, as outside the hours.
        if (!Guard(lcApp, "reading the hour's status", [&] { status = CurrentHourStatus(); })
            || status != rule.Hours)
            return;
    }
    m_window.BytesIn += bytesIn;
    m_window.BytesOut += bytesOut;

    uint64_t kilo = 1024;
    Guard(lcApp, "reading the kilo base", [&] { kilo = KiloBase(); });
    const uint64_t threshold = NotifyThreshold(rule.SizeValue, rule.SizeUnit, kilo);
    const bool windowOver =
        WholeSecondsBetween(m_window.Start, Now()) >= NotifyWindowSeconds(rule.TimeValue, rule.TimeUnit);
    const bool fired = NotifyRuleFires(rule, threshold, m_window.BytesIn, m_window.BytesOut, windowOver);
    if (fired) {
        qCInfo(lcApp).noquote() << "the notification rule fired:" << m_window.BytesIn << "bytes in,"
                                << m_window.BytesOut << "bytes out";
        const uint8_t a = rule.Actions;
        if ((a & naShowGraphs) && OnShowGraphs)
            Guard(lcApp, "the notification's graph windows", [&] { OnShowGraphs(this); });
        if ((a & naMessage) && OnMessage)
            Guard(lcApp, "the notification's message", [&] { OnMessage(this); });
        if ((a & naRunFile) && !rule.ExecFile.isEmpty())
            RunFile(rule.ExecFile);
        if ((a & naShutdown) && OnShutdown)
            Guard(lcApp, "the notification's shutdown", [&] { OnShutdown(this); });
        if ((a & naEmail) && !rule.SmtpAddr.isEmpty())
            Guard(lcApp, "the notification's e-mail", [&] { SendNotificationEmail(rule.SmtpAddr); });
        if ((a & naBeep) && OnBeep)
            Guard(lcApp, "the notification's beep", [&] { OnBeep(this); });
    }
    if (fired || windowOver)
        RestartWindow();
}

void TNotifyHandler::RunFile(const QString& fileName)
{
    Guard(lcApp, "running the notification's file", [&] {
        // Nothing is started for root, a player neither: the file comes from settings
        // the user's own programs can write, and dropping to the desktop user would
        // need the session's whole environment (bus, display, groups) rebuilt, which
        // is not safe to do on the fly.
        if (IsAdmin())
            throw std::runtime_error(
                Format(Lang().Translate(
                           QStringLiteral("The notification's program %s is not run while Quellix runs as root.")),
                       {fileName})
                    .toStdString());
        if (IsNotifySoundFile(fileName)) {
            // A sound is handed to a player, never executed.
            const QString expanded = GetOSUtil().ExpandEnvironment(fileName);
            if (!PlaySound(expanded))
                throw std::runtime_error(
                    Format(Lang().Translate(QStringLiteral("The notification sound %s could not be played.")),
                           {expanded})
                        .toStdString());
            return;
        }
        const QStringList parts = NotifyCommandLine(GetOSUtil().ExpandEnvironment(fileName));
        if (parts.isEmpty())
            return;
        if (!StartProgram(parts.first(), parts.mid(1)))
            throw std::runtime_error(
                Format(Lang().Translate(QStringLiteral("The notification's program %s could not be started.")),
                       {parts.first()})
                    .toStdString());
    }, [this](const QString& error) { RunFailed(error); }, &m_runError);
}

void TNotifyHandler::RunFailed(const QString& error)
{
    if (OnRunFailed)
        OnRunFailed(this, error);
}

void TNotifyHandler::SendNotificationEmail(const QString& recipients)
{
    auto msg = std::make_unique<TEmailMessage>();
    msg->Body = GetText();
    msg->Subject = Format(QStringLiteral("[%s] %s %s"), {GetOSUtil().GetComputerName(), QStringLiteral("Quellix"),
                                                         Lang().Translate(QStringLiteral("Notification"))});
    msg->Recipients = recipients;
    SendEmail(std::move(msg));
}

TNotifyHandler& NotifyHandler()
{
    return g_notifyHandler.Get();
}

void FreeNotifyHandler()
{
    g_notifyHandler.Free();
}

}  // namespace quellix
