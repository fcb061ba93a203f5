// Sending by SMTP through libcurl: plain, STARTTLS (mandatory once chosen) or TLS
// from the first byte, the envelope checked before anything connects, and the
// server's own refusal quoted in the error text. Passwords and message contents are
// never logged.
#include "general/email.h"

#include "general/date_time.h"
#include "general/email_transfer.h"
#include "general/log.h"
#include "general/str_format.h"

namespace quellix {

using namespace email_transfer;

namespace {

// Port 0, which SetHost stores for an unreadable port, counts as not set, and so does a negative
// one. The text form is what curl_url_set expects.
QString DefaultPortText(const TEmailSettings& settings)
{
    if (settings.Port > 0)
        return QString::number(settings.Port);
    switch (settings.Connection) {
    case kSmtpStartTLS: return QStringLiteral("587");
    case kSmtpTLS: return QStringLiteral("465");
    default: return QStringLiteral("25");
    }
}

}  // namespace

// --- SMTP ---------------------------------------------------------------------------

bool TSmtpEmailSender::Send(const TEmailSettings& settings, TEmailMessage& msg, QString& errorText)
{
    errorText.clear();
    if (!CheckHeaderTexts(msg, errorText))
        return false;
    // The user name is also the sender address, so it reaches the From header as well as the
    // login.
    if (HasLineBreak(settings.Host) || HasLineBreak(settings.User)) {
        errorText = QStringLiteral("Line breaks are not allowed in the server or user name");
        return false;
    }
    if (settings.Host.trimmed().isEmpty()) {
        errorText = QStringLiteral("No SMTP server is set");
        return false;
    }

    // Two lists come from here: entries keeps the display names for the To header, envelope holds
    // the bare addresses for the SMTP commands.
    const QStringList entries = SplitRecipients(msg.Recipients, true);
    if (entries.isEmpty()) {
        errorText = QStringLiteral("No recipient address");
        return false;
    }
    QStringList envelope;
    for (const QString& entry : entries) {
        const QString address = EnvelopeAddress(entry);
        // One bad address refuses the whole message, so nobody receives it while another recipient
        // is silently skipped. The error quotes the entry as typed.
        if (!IsPlainAddress(address)) {
            errorText = Format(QStringLiteral("Invalid recipient address: %s"), {entry});
            return false;
        }
        envelope << address;
    }
    // Without a user name the first recipient doubles as the sender. front() is valid because
    // entries was not empty and each entry added an address.
    const QString sender = settings.User.isEmpty() ? envelope.front() : settings.User;
    if (!IsPlainAddress(sender)) {
        errorText = Format(QStringLiteral("Invalid sender address: %s"), {sender});
        return false;
    }

    CurlEasy curl;
    if (!curl.handle) {
        errorText = QStringLiteral("Cannot start the mail transfer");
        return false;
    }
    CURL* h = curl.handle;

    // SetHost stores IPv6 addresses bare, but a URL needs brackets around them: "::1" becomes
    // "[::1]". A host already bracketed is left alone.
    QString host = settings.Host.trimmed();
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    curl.url = curl_url();
    const bool implicitTls = settings.Connection == kSmtpTLS;
    // Setting the parts one by one keeps host and port from being run together and parsed again.
    // The first part refused ends the send; a null handle from curl_url ends here too, as
    // curl_url_set answers it with an error.
    if (curl_url_set(curl.url, CURLUPART_SCHEME, implicitTls ? "smtps" : "smtp", 0) != CURLUE_OK ||
        curl_url_set(curl.url, CURLUPART_HOST, host.toUtf8().constData(), 0) != CURLUE_OK ||
        curl_url_set(curl.url, CURLUPART_PORT, DefaultPortText(settings).toLatin1().constData(), 0) != CURLUE_OK) {
        errorText = Format(QStringLiteral("Invalid SMTP server: %s:%d"), {settings.Host, settings.Port});
        return false;
    }
    // libcurl reads this handle during the transfer, so it must stay alive and unchanged until
    // curl_easy_perform returns.
    curl_easy_setopt(h, CURLOPT_CURLU, curl.url);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    CommonOptions(curl, settings, m_cancelled ? &m_cancelled : nullptr);
    // STARTTLS chosen means STARTTLS or nothing: a server that does not offer it
    // must not receive the credentials or the message in clear.
    curl_easy_setopt(h, CURLOPT_USE_SSL,
                     static_cast<long>(settings.Connection == kSmtpStartTLS || implicitTls ? CURLUSESSL_ALL
                                                                                          : CURLUSESSL_NONE));

    const QByteArray user = settings.User.toUtf8();
    const QByteArray password = settings.Password.toUtf8();
    // Login needs both values. A user name without a password still names the sender, but the
    // session goes on without authentication.
    if (!user.isEmpty() && !password.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    }

    const QByteArray mailFrom = '<' + sender.toUtf8() + '>';
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.constData());
    // curl_slist_append copies each string, so the temporary may go at once. The list itself is
    // not copied by the option and has to last through the transfer.
    for (const QString& address : envelope)
        curl.recipients = curl_slist_append(curl.recipients, ('<' + address.toUtf8() + '>').constData());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, curl.recipients);

    // source points at message and libcurl at source, so both must outlive curl_easy_perform. The
    // byte count given below has to match what ReadUpload delivers.
    const QByteArray message = BuildMimeMessage(msg, sender, entries, NowDateTime());
    UploadSource source{&message};
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    QByteArray lastReply;
    // libcurl calls the debug function only while VERBOSE is on, so the two options belong
    // together. Dropping VERBOSE would leave lastReply empty and the server's words out of the
    // error text.
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &CollectServerReply);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &lastReply);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK)
        return true;
    errorText = curl.UserErrorText(rc, settings.Host);
    // A refusal by the server says more than libcurl's summary: add its reply.
    if (lastReply.size() >= 3 && (lastReply[0] == '4' || lastReply[0] == '5') &&
        !errorText.contains(QString::fromUtf8(lastReply)))
        errorText += QStringLiteral(" (") + QString::fromUtf8(lastReply) + QLatin1Char(')');
    // The log line carries the host, the user's error text and libcurl's summary, which keeps the
    // technical cause when the user's text is worded differently.
    qCInfo(lcMail, "SMTP send to %s failed: %s (%s)", qUtf8Printable(settings.Host), qUtf8Printable(errorText),
           curl_easy_strerror(rc));
    return false;
}

}  // namespace quellix
