// E-mail sending: messages with attachments, sent by SMTP (plain, STARTTLS or TLS
// from the first byte) or as a JSON document posted to the mail relay over HTTPS,
// under a per-hour limit, at once or on a background thread. Certificates are always
// verified. Nothing here reads the stored settings: callers fill TEmailSettings.
// The code lies in email_message (the message and its MIME form), email_smtp,
// email_relay, email_transfer (what those two share), email_sender (the per-hour
// limit) and email_send_thread.cpp (background sends).
#pragma once

#include "general/job_runner.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QIODevice;
class QObject;

namespace quellix {

// Values of TEmailSettings::Connection.
constexpr uint8_t kSmtpRegular = 0;   // no encryption
constexpr uint8_t kSmtpStartTLS = 1;  // STARTTLS on the submission port; refused when the server lacks it
constexpr uint8_t kSmtpTLS = 2;       // TLS from the first byte on the dedicated port

// Where the relay ("automatic" mail settings) is reached, and the fixed no-reply
// address its mails come from. Defaults of the settings fields below.
inline constexpr char kDefaultRelayUrl[] = "https://api.marvendolix.com/common/sendmail";
inline constexpr char kDefaultRelayFromAddress[] = "noreply@marvendolix.com";

// The mail settings, copied by value; the settings module builds it from its keys.
struct TEmailSettings {
    bool UseAutomatic = false;  // true: through the relay; false: SMTP
    QString Host;
    int32_t Port = 0;           // 0: the connection kind's default (25, 587, 465)
    uint8_t Connection = kSmtpRegular;
    QString User;               // authentication only when User and Password are both set
    QString Password;
    // Why the password could not be had (the keyring declined, say): a send through
    // SMTP then fails with this text without connecting.
    QString PasswordError;
    // Fills in Password (or PasswordError) on the thread that sends, just before it
    // sends: reading the password may wait for the user (a keyring's unlock prompt).
    std::function<void(TEmailSettings&)> ReadPassword;
    // A PEM file of certificate authorities trusted instead of the system's store
    // (a private CA); empty: the system's store.
    QString CAFile;
    QString RelayUrl = QString::fromLatin1(kDefaultRelayUrl);
    QString RelayFromAddress = QString::fromLatin1(kDefaultRelayFromAddress);

    // "host" keeps Port; "host:port" sets both (a port that is not a number gives 0).
    // An IPv6 address is taken whole, bare or as "[addr]" or "[addr]:port".
    void SetHost(const QString& text);
};

// The strict reading of a server text as the user types it: "host", "host:port",
// "[v6]", "[v6]:port" or a bare IPv6 address, with a port of 1..65535 (0 when none
// is given). False for anything else (blanks, an empty host, a bad port).
bool ParseHostPort(const QString& text, QString& host, int& port);

class TEmailAttachment {
public:
    // Reads the whole stream from position 0.
    TEmailAttachment(const QString& fileName, const QString& contentType, QIODevice& source);
    TEmailAttachment(const QString& fileName, const QString& contentType, const QByteArray& content);

    QByteArray Content;
    QString FileName;     // the name the recipient sees
    QString ContentType;  // a MIME type such as "text/plain"
};

using TEmailAttachmentList = std::vector<TEmailAttachment>;

class TEmailMessage {
public:
    QString Body;        // plain text
    QString Subject;
    QString FromName;    // empty: the sender's default name
    QString Recipients;  // separated by commas (SMTP also takes semicolons)
    TEmailAttachmentList Attachments;
};

// One way of sending; an object is made for one message. Failures come back as
// false with a text, never as exceptions.
class TCustomEmailSender {
public:
    virtual ~TCustomEmailSender() = default;
    virtual bool Send(const TEmailSettings& settings, TEmailMessage& msg, QString& errorText) = 0;
    // Polled while a transfer runs; true abandons it (used when the program quits).
    void SetCancelCheck(std::function<bool()> cancelled) { m_cancelled = std::move(cancelled); }

protected:
    std::function<bool()> m_cancelled;
};

class TSmtpEmailSender : public TCustomEmailSender {
public:
    bool Send(const TEmailSettings& settings, TEmailMessage& msg, QString& errorText) override;
};

class THttpEmailSender : public TCustomEmailSender {
public:
    bool Send(const TEmailSettings& settings, TEmailMessage& msg, QString& errorText) override;
};

using TEmailSentEvent = std::function<void(bool success, const QString& errorText)>;

class TEmailSendThread;

// The process-wide sender with its per-hour limit. Send and SendAsync may be called
// from any thread at once.
class TEmailSender {
public:
    TEmailSender();
    // Abandons background sends still running and waits for their threads; their
    // callbacks are dropped.
    ~TEmailSender();
    TEmailSender(const TEmailSender&) = delete;
    TEmailSender& operator=(const TEmailSender&) = delete;

    QString DefaultFromName() const;
    void SetDefaultFromName(const QString& name);
    uint32_t MaxPerHour() const;  // 0: no limit
    void SetMaxPerHour(uint32_t limit);

    // Sends at once on the calling thread. Every attempt counts toward the hour's
    // limit, refused and failed ones too. An empty FromName of msg is set to the
    // default name.
    bool Send(const TEmailSettings& settings, TEmailMessage& msg, QString& errorText);
    // The same, abandoned when `cancelled` answers true (polled while the transfer
    // runs), for workers that must end when the program quits.
    bool Send(const TEmailSettings& settings, TEmailMessage& msg, QString& errorText,
              const std::function<bool()>& cancelled);
    // Sends as a job of its own, which owns the message. The callback runs on the
    // main thread afterwards, unless `context` was given and is gone by then or
    // `cancel` was set: that abandons the transfer (the caller went away).
    void SendAsync(const TEmailSettings& settings, std::unique_ptr<TEmailMessage> msg,
                   TEmailSentEvent onDone = {}, QObject* context = nullptr, TCancelToken cancel = {});

    // --- The tests' view: what the program itself never calls ---
    // Waits until every background send has ended (their callbacks may still be queued).
    void WaitForPending();

private:
    friend class TEmailSendThread;
    bool SendChecked(const TEmailSettings& settings, TEmailMessage& msg, QString& errorText,
                     const std::function<bool()>& cancelled);
    bool CountAttempt(QString& errorText);

    mutable std::mutex m_lock;
    QString m_defaultFromName;
    uint32_t m_maxPerHour = 0;
    int64_t m_hour = -1;  // absolute local hour (days since 4713 BC * 24 + hour) of m_count
    uint32_t m_count = 0;

    TJobRunner m_jobs;  // the background sends
};

// The program's sender, made on first use; FreeEmailSender ends it (at finalisation).
TEmailSender& EmailSender();
void FreeEmailSender();

// --- pieces shared by the two ways of sending, public for their tests --------------

// The attachment sent as the mail's body instead of as an attachment: the only one,
// not empty, of type text/plain or text/html. Null when the rule does not apply.
const TEmailAttachment* FindTextBody(const TEmailMessage& msg);
// Recipient entries: split at commas (and semicolons when asked) outside double
// quotes, blanks and control characters trimmed, empty entries dropped.
QStringList SplitRecipients(const QString& text, bool semicolonsToo);
// The address of an entry: what stands between < and >, or the whole entry.
QString EnvelopeAddress(const QString& entry);
// False with a text when a recipient, the subject or the sender name holds CR or LF
// (they would reach SMTP commands and headers).
bool CheckHeaderTexts(const TEmailMessage& msg, QString& errorText);
// The whole RFC 5322 message as sent by SMTP.
QByteArray BuildMimeMessage(const TEmailMessage& msg, const QString& senderAddress, const QStringList& recipients,
                            const QDateTime& date);
// The relay's JSON document (members in the relay's order).
QByteArray BuildRelayDocument(const TEmailSettings& settings, const TEmailMessage& msg);

}  // namespace quellix
