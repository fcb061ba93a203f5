// The process-wide mail sender: the per-hour limit counted by absolute local hour,
// the password read just before a send, the choice between SMTP and the relay, and
// the program's one sender. Background sends are in email_send_thread.cpp.
#include "general/email.h"

#include "general/date_time.h"
#include "general/singleton.h"
#include "general/str_format.h"

#include <exception>

namespace quellix {

TEmailSender::TEmailSender() = default;

TEmailSender::~TEmailSender()
{
    // Before the fields go: the background sends read the limit and the default name.
    m_jobs.Shutdown();
}

QString TEmailSender::DefaultFromName() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_defaultFromName;
}

void TEmailSender::SetDefaultFromName(const QString& name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_defaultFromName = name;
}

uint32_t TEmailSender::MaxPerHour() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_maxPerHour;
}

void TEmailSender::SetMaxPerHour(uint32_t limit)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_maxPerHour = limit;
}

bool TEmailSender::CountAttempt(QString& errorText)
{
    // The hour is the absolute local hour, so a busy hour never blocks the same
    // hour of a later day; hour and count change together under the lock.
    const QDateTime now = NowDateTime();
    const int64_t hour = now.date().toJulianDay() * 24 + now.time().hour();
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_maxPerHour == 0)
        return true;
    if (hour != m_hour) {
        m_hour = hour;
        m_count = 0;
    }
    ++m_count;
    if (m_count > m_maxPerHour) {
        errorText = Format(QStringLiteral("Too many emails sent per hour (%d max)"), {m_maxPerHour});
        return false;
    }
    return true;
}

bool TEmailSender::SendChecked(const TEmailSettings& given, TEmailMessage& msg, QString& errorText,
                               const std::function<bool()>& cancelled)
{
    errorText.clear();
    try {
        TEmailSettings settings = given;
        if (settings.ReadPassword && !settings.UseAutomatic) {
            settings.ReadPassword(settings);
            settings.ReadPassword = nullptr;
        }
        if (!settings.UseAutomatic && !settings.PasswordError.isEmpty()) {
            errorText = settings.PasswordError;
            return false;
        }
        if (!CountAttempt(errorText))
            return false;
        std::unique_ptr<TCustomEmailSender> sender;
        if (settings.UseAutomatic)
            sender = std::make_unique<THttpEmailSender>();
        else
            sender = std::make_unique<TSmtpEmailSender>();
        if (cancelled)
            sender->SetCancelCheck(cancelled);
        if (msg.FromName.isEmpty())
            msg.FromName = DefaultFromName();
        return sender->Send(settings, msg, errorText);
    } catch (const std::exception& e) {
        errorText = QString::fromUtf8(e.what());
    } catch (...) {
        errorText = QStringLiteral("Unknown error while sending e-mail");
    }
    return false;
}

bool TEmailSender::Send(const TEmailSettings& settings, TEmailMessage& msg, QString& errorText)
{
    return SendChecked(settings, msg, errorText, {});
}

bool TEmailSender::Send(const TEmailSettings& settings, TEmailMessage& msg, QString& errorText,
                        const std::function<bool()>& cancelled)
{
    return SendChecked(settings, msg, errorText, cancelled);
}

namespace {
TSingleton<TEmailSender> g_sender;
}

TEmailSender& EmailSender()
{
    return g_sender.Get();
}

void FreeEmailSender()
{
    g_sender.Free();
}

}  // namespace quellix
