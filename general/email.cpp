// E-mail sending through libcurl: SMTP with the message built here (MIME, encoded
// headers, base64 parts), the relay's JSON POST, the per-hour limit and the
// background send threads. Passwords and message contents are never logged.
#include "general/email.h"

#include "general/curl_global.h"
#include "general/date_time.h"
#include "general/log.h"
#include "general/singleton.h"
#include "general/str_format.h"
#include "general/threading.h"

#include <QFile>
#include <QIODevice>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <cstring>
#include <exception>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace quellix {

// --- the background send thread --------------------------------------------------

class TEmailSendThread : public TThread {
public:
    TEmailSendThread(TEmailSender& sender, const TEmailSettings& settings, std::unique_ptr<TEmailMessage> msg,
                     TEmailSentEvent onDone, QObject* context, std::function<bool()> cancelled)
        : m_sender(sender),
          m_settings(settings),
          m_msg(std::move(msg)),
          m_onDone(std::move(onDone)),
          m_context(context),
          m_hasContext(context != nullptr),
          m_cancelled(std::move(cancelled))
    {
        // Started in the body, once every member is initialised, because Execute reads them on the
        // new thread.
        Start();
    }
    // Joined here, while the members still exist: Execute uses the message and settings until it
    // ends.
    ~TEmailSendThread() override { StopAndWait(); }

protected:
    void Execute() override
    {
        QString errorText;
        // Two things can stop the transfer: Terminate, as ~TEmailSender calls it, and the caller's
        // own check, which may be empty.
        const bool success = m_sender.SendChecked(m_settings, *m_msg, errorText,
                                                  [this] { return Terminated() || (m_cancelled && m_cancelled()); });
        if (!m_onDone)
            return;
        // Queued, never waited for: the main thread may be the one joining this thread.
        RunInMainThread([onDone = m_onDone, context = m_context, hasContext = m_hasContext, success, errorText] {
            // A QPointer turns null when its object is destroyed, so a report for a vanished
            // context is dropped. All captures are copies, since this thread object may be gone by
            // the time the main thread runs them.
            if (hasContext && !context)
                return;
            onDone(success, errorText);
        });
    }

private:
    TEmailSender& m_sender;
    const TEmailSettings m_settings;
    const std::unique_ptr<TEmailMessage> m_msg;
    const TEmailSentEvent m_onDone;
    const QPointer<QObject> m_context;  // made on the caller's thread, read on the main thread
    // Tells "no context was given", where the report still goes out, from "the context has been
    // destroyed", where it must not. A null m_context alone looks the same in both cases.
    const bool m_hasContext;
    const std::function<bool()> m_cancelled;
};

namespace {

constexpr long kConnectTimeoutSecs = 30;
// A stalled transfer ends after this long below one byte per second; big
// attachments on slow links still get through.
constexpr long kStallSecs = 60;
// Bounds the whole transfer, including one that is slow but never stalls long enough for
// kStallSecs.
constexpr long kTotalTimeoutSecs = 600;
// The relay's answer is only kept to be quoted in an error text, so a long one is cut at this
// size.
constexpr qsizetype kMaxResponseBytes = 64 * 1024;
const char* const kLoopbackNoProxy = "localhost,127.0.0.1,::1";

// Owns what libcurl only borrows for one transfer: the string lists, the parsed URL and the error
// buffer. They must live as long as the handle may use them.
struct CurlEasy {
    CURL* handle = nullptr;
    curl_slist* recipients = nullptr;
    curl_slist* headers = nullptr;
    CURLU* url = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    CurlEasy()
    {
        // Must come before curl_easy_init, which would otherwise do the global set-up itself, on
        // whichever thread comes first.
        CurlGlobalInit();
        handle = curl_easy_init();
    }
    ~CurlEasy()
    {
        // The handle goes first, because it still points to the lists and the URL freed after it.
        // curl_slist_free_all accepts a null list.
        if (handle)
            curl_easy_cleanup(handle);
        curl_slist_free_all(recipients);
        curl_slist_free_all(headers);
        if (url)
            curl_url_cleanup(url);
    }
    // A copy would free the handle and lists twice, and libcurl would keep writing to the first
    // object's errorBuffer.
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    QString ErrorText(CURLcode code) const
    {
        // libcurl writes the detailed reason here once CommonOptions has registered the buffer.
        // When it wrote none, the general text for the code is used.
        if (errorBuffer[0])
            return QString::fromUtf8(errorBuffer);
        return QString::fromUtf8(curl_easy_strerror(code));
    }
};

// Options every transfer gets: verified TLS, bounded time, no proxy for loopback,
// no signals (threads), and the cancel check.
void CommonOptions(CurlEasy& curl, const TEmailSettings& settings, const std::function<bool()>* cancelled)
{
    CURL* h = curl.handle;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl.errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSecs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutSecs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSecs);
    curl_easy_setopt(h, CURLOPT_NOPROXY, kLoopbackNoProxy);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 makes libcurl compare the certificate's names with the host; the peer check
    // alone would accept a valid certificate of another host.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.CAFile.isEmpty()) {
        // The named authorities only: a private CA is trusted for exactly what it signed.
        curl_easy_setopt(h, CURLOPT_CAINFO, QFile::encodeName(settings.CAFile).constData());
        // Clears libcurl's built-in certificate directory, which would otherwise be searched
        // besides the named file.
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    // The pointer itself is handed to libcurl, so the function must outlive the transfer. A null
    // pointer or an empty function leaves the progress callback off.
    if (cancelled && *cancelled) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, cancelled);
        curl_easy_setopt(
            h, CURLOPT_XFERINFOFUNCTION,
            +[](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                // Any value but 0 makes libcurl abort the transfer, so curl_easy_perform returns
                // an error and the send counts as failed.
                return (*static_cast<const std::function<bool()>*>(data))() ? 1 : 0;
            });
    }
}

// A read position in a message it does not own; the message must stay unchanged while
// curl_easy_perform runs.
struct UploadSource {
    const QByteArray* data;
    qsizetype offset = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* userdata)
{
    auto* source = static_cast<UploadSource*>(userdata);
    const qsizetype room = static_cast<qsizetype>(size * count);
    // With a 65,536-byte buffer, a 100,000-byte message goes out as 65,536 and then 34,464 bytes.
    // A further call finds nothing left and returns 0, which libcurl takes as the end.
    const qsizetype n = std::min(room, source->data->size() - source->offset);
    if (n > 0) {
        std::memcpy(buffer, source->data->constData() + source->offset, static_cast<size_t>(n));
        source->offset += n;
    }
    return static_cast<size_t>(n);
}

size_t CollectBody(char* data, size_t size, size_t count, void* userdata)
{
    auto* body = static_cast<QByteArray*>(userdata);
    const size_t n = size * count;
    // With 60,000 bytes held and 16,384 arriving, 5,536 are appended and the rest is dropped.
    if (body->size() < kMaxResponseBytes)
        body->append(data, static_cast<qsizetype>(std::min<size_t>(n, size_t(kMaxResponseBytes - body->size()))));
    // The full size is reported even when part was dropped: libcurl treats a smaller number as a
    // write error and would fail the transfer.
    return n;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 500 Internal Server Error").
size_t CollectStatusLine(char* data, size_t size, size_t count, void* userdata)
{
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(n)).trimmed();
    // libcurl passes one header line per call, and each new status line replaces the one before,
    // so an interim answer does not hide the final one. In "HTTP/1.1 500 Internal Server Error"
    // the phrase starts at 8 + 3 + 2 = 13; a line without a phrase gives an empty text.
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.split(' ');
        *static_cast<QString*>(userdata) = parts.size() > 2 ? QString::fromLatin1(line.mid(
                                               parts[0].size() + parts[1].size() + 2)) : QString();
    }
    return n;
}

// Keeps the server's last reply line, to say why a session was refused. Only what
// the server sent is looked at: the client's side carries the credentials.
int CollectServerReply(CURL*, curl_infotype type, char* data, size_t size, void* userdata)
{
    if (type == CURLINFO_HEADER_IN) {
        // The data is not null-terminated, so the length must be passed along.
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(size)).trimmed();
        if (!line.isEmpty())
            *static_cast<QByteArray*>(userdata) = line;
    }
    return 0;
}

bool HasLineBreak(const QString& text)
{
    // Callers refuse such texts because a line break would end the header and let the rest stand
    // as a header of its own. The null character is refused with them.
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

bool IsControlOrBlank(QChar c)
{
    // Covers the ASCII controls, the space and DEL. A no-break space (U+00A0) is not included and
    // stays in the text.
    return c.unicode() <= 0x20 || c.unicode() == 0x7F;
}

QString TrimBlanksAndControls(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && IsControlOrBlank(text[first]))
        ++first;
    while (last > first && IsControlOrBlank(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

// An address as it may stand in "MAIL FROM:<...>" and "RCPT TO:<...>".
bool IsPlainAddress(const QString& address)
{
    // The refused characters would end the address or split it from what follows. No '@' is
    // demanded, so a bare user name passes.
    if (address.isEmpty())
        return false;
    for (QChar c : address) {
        if (IsControlOrBlank(c) || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char(',') ||
            c == QLatin1Char(';') || c == QLatin1Char('"'))
            return false;
    }
    return true;
}

bool IsPrintableAscii(const QString& text)
{
    // An empty text passes, so callers that need content must check for that themselves.
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

QByteArray Base64Lines(const QByteArray& data)
{
    // 100 bytes encode to 136 characters, written as lines of 76 and 60. The reserve is then 136 +
    // 2 + 2 = 140, exactly the two lines with their line ends.
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        out += encoded.mid(i, 76);
        out += "\r\n";
    }
    return out;
}

// RFC 2047 encoded words of at most 75 characters each, split between whole
// characters, folded onto continuation lines.
QByteArray EncodedWords(const QString& text)
{
    QByteArrayList words;
    QByteArray chunk;
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size();) {
        // The lead byte tells how many bytes the character takes, so that a whole character is
        // always added at once.
        qsizetype len = 1;
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead >= 0xF0)
            len = 4;
        else if (lead >= 0xE0)
            len = 3;
        else if (lead >= 0xC0)
            len = 2;
        // 45 bytes become 60 base64 characters, 72 with the 12 of the frame; 48 would give 76,
        // over the limit. Thirty two-byte letters split into 22 (44 bytes) and 8, because a 23rd
        // would make 46.
        if (chunk.size() + len > 45) {
            words << "=?UTF-8?B?" + chunk.toBase64() + "?=";
            chunk.clear();
        }
        chunk += utf8.mid(i, len);
        i += len;
    }
    // An empty text still gives one encoded word, so the result is never empty.
    if (!chunk.isEmpty() || words.isEmpty())
        words << "=?UTF-8?B?" + chunk.toBase64() + "?=";
    // The space after each line break marks a continuation line; without it the next word would be
    // read as a new header.
    return words.join("\r\n ");
}

QByteArray HeaderText(const QString& text)
{
    // Plain text stays on a single line, and mail lines may hold at most 998 characters. Longer
    // text goes through EncodedWords, which folds it.
    if (IsPrintableAscii(text) && text.size() <= 900)
        return text.toLatin1();
    return EncodedWords(text);
}

QByteArray DisplayName(const QString& name)
{
    // Encoded words must stand outside quotes, where mail readers would not decode them, so this
    // case comes before the quoting below.
    if (!IsPrintableAscii(name))
        return EncodedWords(name);
    // Letters, digits, spaces and these signs may stand bare. Others need quotes: Sales, North
    // becomes "Sales, North", as the bare comma would separate two addresses.
    static const QRegularExpression atoms(QStringLiteral("^[A-Za-z0-9!#$%&'*+/=?^_`{|}~ -]*$"));
    if (atoms.match(name).hasMatch())
        return name.toLatin1();
    QString quoted = name;
    // Backslashes are doubled first; in the other order, those added before the quotes would be
    // doubled as well.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return '"' + quoted.toLatin1() + '"';
}

QByteArray SafeContentType(const QString& type)
{
    // Only a bare type/subtype is accepted. One with parameters, such as text/csv; charset=utf-8,
    // does not match and is sent as application/octet-stream.
    static const QRegularExpression mimeType(
        QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+$"));
    return mimeType.match(type).hasMatch() ? type.toLatin1() : QByteArray("application/octet-stream");
}

// Filename parameters: the plain quoted form for simple ASCII names, RFC 2231 otherwise.
QByteArray FileNameParameter(const char* parameter, const QString& fileName)
{
    QString name;
    // Control characters are dropped rather than refused, so a line break in a file name cannot
    // end the header. A name with nothing left becomes "attachment".
    for (QChar c : fileName) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            name += c;
    }
    if (name.isEmpty())
        name = QStringLiteral("attachment");
    if (IsPrintableAscii(name) && !name.contains(QLatin1Char('"')) && !name.contains(QLatin1Char('\\')))
        return QByteArray(parameter) + "=\"" + name.toLatin1() + '"';
    // The name é.txt under "filename" gives filename*=UTF-8''%C3%A9.txt.
    return QByteArray(parameter) + "*=UTF-8''" + name.toUtf8().toPercentEncoding();
}

QByteArray AttachmentPart(const TEmailAttachment& attachment)
{
    // The file name is given here as "name" and below as "filename", as some mail readers look at
    // only one of the two.
    QByteArray part = "Content-Type: " + SafeContentType(attachment.ContentType) + "; " +
                      FileNameParameter("name", attachment.FileName) + "\r\n";
    part += "Content-Disposition: attachment; " + FileNameParameter("filename", attachment.FileName) + "\r\n";
    part += "Content-Transfer-Encoding: base64\r\n\r\n";
    part += Base64Lines(attachment.Content);
    return part;
}

QByteArray TextPart(const QByteArray& contentType, const QByteArray& utf8)
{
    // The charset is fixed, so callers must pass UTF-8. Base64 keeps the lines short whatever the
    // text holds.
    return "Content-Type: " + contentType + "; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64Lines(utf8);
}

QString DefaultPortText(const TEmailSettings& settings)
{
    // A port that was set wins; 0 stands for none and takes the usual port of the connection type.
    if (settings.Port > 0)
        return QString::number(settings.Port);
    switch (settings.Connection) {
    case kSmtpStartTLS: return QStringLiteral("587");
    case kSmtpTLS: return QStringLiteral("465");
    default: return QStringLiteral("25");
    }
}

}  // namespace

// --- settings, attachments --------------------------------------------------------

namespace {

bool IsIPv6Literal(const QString& text)
{
    in6_addr addr{};
    // Takes the bare form only, such as ::1, without brackets. Characters outside Latin-1 turn
    // into '?' and so fail the parse.
    return !text.isEmpty() && inet_pton(AF_INET6, text.toLatin1().constData(), &addr) == 1;
}

// Splits "[v6]" and "[v6]:rest"; false when the text is not bracketed.
bool SplitBracketed(const QString& text, QString& host, QString& rest, bool& hasPort)
{
    if (!text.startsWith(QLatin1Char('[')))
        return false;
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (close < 0)
        return false;
    // "[::1]:25" gives host "::1", rest "25" and hasPort true; "[::1]x" gives rest "x" and hasPort
    // false, which the caller has to judge. The outputs are left alone when the result is false.
    host = text.mid(1, close - 1);
    rest = text.mid(close + 1);
    hasPort = rest.startsWith(QLatin1Char(':'));
    if (hasPort)
        rest = rest.mid(1);
    return true;
}

bool IsHostName(const QString& host)
{
    // 253 characters is the longest name DNS allows. The underscore is accepted below although
    // strict host names exclude it.
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QChar c : host) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                        c == QLatin1Char('-') || c == QLatin1Char('_');
        if (!ok)
            return false;
    }
    return true;
}

bool ParsePort(const QString& text, int& port)
{
    // At most five digits, so toInt cannot overflow: 99999 still converts and is then refused by
    // the range check. Signs and blanks, which toInt might accept, fail the digit test.
    if (text.isEmpty() || text.size() > 5)
        return false;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int value = text.toInt();
    if (value < 1 || value > 65535)
        return false;
    port = value;
    return true;
}

}  // namespace

bool ParseHostPort(const QString& text, QString& host, int& port)
{
    // The results are collected in locals, so host and port are left as they were when the text is
    // refused. A text without a port gives port 0.
    QString name;
    QString rest;
    bool hasPort = false;
    int number = 0;
    if (SplitBracketed(text, name, rest, hasPort)) {
        // After the closing bracket only a port may follow, or nothing: "[::1]x" is refused here.
        if (!IsIPv6Literal(name) || (hasPort ? !ParsePort(rest, number) : !rest.isEmpty()))
            return false;
    } else if (IsIPv6Literal(text)) {
        name = text;
    } else {
        // Cutting at the first colon is enough: in "a:1:2" the port text becomes "1:2", which
        // ParsePort refuses.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        name = colon < 0 ? text : text.left(colon);
        if (!IsHostName(name) || (colon >= 0 && !ParsePort(text.mid(colon + 1), number)))
            return false;
    }
    host = name;
    port = number;
    return true;
}

void TEmailSettings::SetHost(const QString& text)
{
    // IPv6 addresses hold colons of their own: taken whole, never cut at the first.
    QString bracketed;
    QString rest;
    bool hasPort = false;
    // Unlike ParseHostPort this never refuses a text: it only splits. Without a port in the text,
    // Port keeps its value.
    if (SplitBracketed(text, bracketed, rest, hasPort) && IsIPv6Literal(bracketed)) {
        Host = bracketed;
        if (hasPort) {
            bool ok = false;
            const int port = rest.toInt(&ok);
            Port = ok ? port : 0;
        }
        return;
    }
    if (IsIPv6Literal(text)) {
        Host = text;
        return;
    }
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        Host = text;
        return;
    }
    Host = text.left(colon);
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    // An unreadable port becomes 0, so "mail:abc" gives host "mail" with the connection type's
    // usual port.
    Port = ok ? port : 0;
}

TEmailAttachment::TEmailAttachment(const QString& fileName, const QString& contentType, QIODevice& source)
    : FileName(fileName), ContentType(contentType)
{
    // A source that can seek is read from its start, wherever it stood; a sequential one gives
    // only what is still to come.
    if (!source.isSequential())
        source.seek(0);
    Content = source.readAll();
}

TEmailAttachment::TEmailAttachment(const QString& fileName, const QString& contentType, const QByteArray& content)
    : Content(content), FileName(fileName), ContentType(contentType)
{
}

// --- shared pieces ------------------------------------------------------------------

const TEmailAttachment* FindTextBody(const TEmailMessage& msg)
{
    // A single non-empty text attachment is sent as the message text itself, and then msg.Body is
    // not sent. The type must match exactly: "text/html; charset=utf-8" stays an attachment. The
    // pointer returned leads into msg.Attachments and holds only while that list is unchanged.
    if (msg.Attachments.size() != 1)
        return nullptr;
    const TEmailAttachment& only = msg.Attachments.front();
    if (only.Content.isEmpty())
        return nullptr;
    if (only.ContentType.compare(QLatin1String("text/plain"), Qt::CaseInsensitive) == 0 ||
        only.ContentType.compare(QLatin1String("text/html"), Qt::CaseInsensitive) == 0)
        return &only;
    return nullptr;
}

QStringList SplitRecipients(const QString& text, bool semicolonsToo)
{
    QStringList entries;
    QString current;
    bool quoted = false;
    const auto flush = [&] {
        // Blank entries vanish, so "a,, b," gives two entries.
        const QString entry = TrimBlanksAndControls(current);
        if (!entry.isEmpty())
            entries << entry;
        current.clear();
    };
    for (QChar c : text) {
        // Separators inside quotes belong to a name: "Sales, North" <x>, y gives two entries, the
        // first with its quotes. After an unclosed quote the rest of the text is one entry.
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (!quoted && (c == QLatin1Char(',') || (semicolonsToo && c == QLatin1Char(';')))) {
            flush();
            continue;
        }
        current += c;
    }
    // The last entry has no separator after it, so it is still waiting in current.
    flush();
    return entries;
}

QString EnvelopeAddress(const QString& entry)
{
    // The last pair of brackets counts, as a quoted name before the address may hold brackets too.
    // An entry without a pair is taken as the address itself.
    const qsizetype open = entry.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = entry.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open)
        return TrimBlanksAndControls(entry.mid(open + 1, close - open - 1));
    return entry;
}

bool CheckHeaderTexts(const TEmailMessage& msg, QString& errorText)
{
    // Both senders call this before building anything, since these three texts end up in message
    // headers or in the relay's document.
    if (HasLineBreak(msg.Recipients) || HasLineBreak(msg.Subject) || HasLineBreak(msg.FromName)) {
        errorText = QStringLiteral("Line breaks are not allowed in the recipients, the subject or the sender name");
        return false;
    }
    return true;
}

QByteArray BuildMimeMessage(const TEmailMessage& msg, const QString& senderAddress, const QStringList& recipients,
                            const QDateTime& date)
{
    // The sender must have passed IsPlainAddress, as it is written between the brackets unchanged.
    // The recipients are the entries as typed, names included, unlike the bare addresses of the
    // SMTP envelope.
    QByteArray head;
    head += "From: ";
    if (!msg.FromName.isEmpty())
        head += DisplayName(msg.FromName) + ' ';
    head += '<' + senderAddress.toUtf8() + ">\r\n";
    head += "To: " + recipients.join(QStringLiteral(", ")).toUtf8() + "\r\n";
    head += "Subject: " + HeaderText(msg.Subject) + "\r\n";
    head += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    // The user name may hold no '@', and then there is no domain to use; the fixed one keeps the
    // Message-ID well formed.
    const qsizetype at = senderAddress.lastIndexOf(QLatin1Char('@'));
    const QByteArray domain = at >= 0 && IsPrintableAscii(senderAddress) ? senderAddress.mid(at + 1).toLatin1()
                                                                         : QByteArray("quellix.invalid");
    head += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '@' + domain + ">\r\n";
    head += "MIME-Version: 1.0\r\n";

    if (const TEmailAttachment* textBody = FindTextBody(msg)) {
        // Decoding and encoding again replaces invalid bytes, so the part really is the UTF-8 its
        // header declares.
        return head + TextPart(SafeContentType(textBody->ContentType),
                               QString::fromUtf8(textBody->Content).toUtf8());
    }
    std::vector<const TEmailAttachment*> attached;
    for (const TEmailAttachment& a : msg.Attachments) {
        // Empty attachments are left out. When none remain, the message is a single plain text
        // part without a boundary.
        if (!a.Content.isEmpty())
            attached.push_back(&a);
    }
    if (attached.empty())
        return head + TextPart("text/plain", msg.Body.toUtf8());

    // Base64 parts never hold "=_", so this boundary cannot occur inside them.
    const QByteArray boundary =
        "=_quellix_" + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    QByteArray out = head + "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n" + TextPart("text/plain", msg.Body.toUtf8());
    for (const TEmailAttachment* a : attached)
        out += "--" + boundary + "\r\n" + AttachmentPart(*a);
    // The two dashes after the boundary mark the end of the last part.
    out += "--" + boundary + "--\r\n";
    return out;
}

QByteArray BuildRelayDocument(const TEmailSettings& settings, const TEmailMessage& msg)
{
    using nlohmann::ordered_json;
    const auto utf8 = [](const QString& text) { return text.toStdString(); };

    ordered_json doc;
    doc["from"] = {{"email", utf8(settings.RelayFromAddress)}, {"name", utf8(msg.FromName)}};
    ordered_json to = ordered_json::array();
    // Only commas separate recipients here, and each entry goes out as written; the SMTP sender
    // also splits at semicolons and takes the address out of its brackets.
    for (const QString& address : SplitRecipients(msg.Recipients, false))
        to.push_back({{"email", utf8(address)}});
    ordered_json personalization;
    personalization["to"] = to;
    personalization["subject"] = utf8(msg.Subject);
    doc["personalizations"] = ordered_json::array({personalization});

    const TEmailAttachment* textBody = FindTextBody(msg);
    ordered_json content;
    // The same choice as in BuildMimeMessage: a sole text attachment becomes the content and is
    // then not listed as an attachment.
    if (textBody) {
        content["type"] = utf8(textBody->ContentType);
        content["value"] = utf8(QString::fromUtf8(textBody->Content));
    } else {
        content["type"] = "text/plain";
        content["value"] = utf8(msg.Body);
    }
    doc["content"] = ordered_json::array({content});

    if (!textBody && !msg.Attachments.empty()) {
        ordered_json attachments = ordered_json::array();
        for (const TEmailAttachment& a : msg.Attachments) {
            if (a.Content.isEmpty())
                continue;
            ordered_json item;
            item["content"] = a.Content.toBase64().toStdString();
            item["filename"] = utf8(a.FileName);
            item["type"] = utf8(a.ContentType);
            item["disposition"] = "attachment";
            attachments.push_back(item);
        }
        doc["attachments"] = attachments;
    }
    // With the replace handler, invalid UTF-8 becomes the replacement character; the default
    // handler would throw.
    return QByteArray::fromStdString(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// --- SMTP ---------------------------------------------------------------------------

bool TSmtpEmailSender::Send(const TEmailSettings& settings, TEmailMessage& msg, QString& errorText)
{
    // Everything that can be checked locally is checked before a connection is opened, so a bad
    // setting or address costs no network time.
    errorText.clear();
    if (!CheckHeaderTexts(msg, errorText))
        return false;
    if (HasLineBreak(settings.Host) || HasLineBreak(settings.User)) {
        errorText = QStringLiteral("Line breaks are not allowed in the server or user name");
        return false;
    }
    if (settings.Host.trimmed().isEmpty()) {
        errorText = QStringLiteral("No SMTP server is set");
        return false;
    }

    const QStringList entries = SplitRecipients(msg.Recipients, true);
    if (entries.isEmpty()) {
        errorText = QStringLiteral("No recipient address");
        return false;
    }
    QStringList envelope;
    for (const QString& entry : entries) {
        const QString address = EnvelopeAddress(entry);
        // One bad address stops the whole message, so no recipient gets it while another is
        // silently left out.
        if (!IsPlainAddress(address)) {
            errorText = Format(QStringLiteral("Invalid recipient address: %s"), {entry});
            return false;
        }
        envelope << address;
    }
    // Without a user name there is no sender address of our own, so the first recipient stands in
    // as the sender.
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

    QString host = settings.Host.trimmed();
    // SetHost stores IPv6 addresses bare, but a URL needs them in brackets: ::1 becomes [::1].
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    curl.url = curl_url();
    // With smtps the connection is encrypted from its first byte; with smtp it starts in clear and
    // may be upgraded by STARTTLS.
    const bool implicitTls = settings.Connection == kSmtpTLS;
    if (curl_url_set(curl.url, CURLUPART_SCHEME, implicitTls ? "smtps" : "smtp", 0) != CURLUE_OK ||
        curl_url_set(curl.url, CURLUPART_HOST, host.toUtf8().constData(), 0) != CURLUE_OK ||
        curl_url_set(curl.url, CURLUPART_PORT, DefaultPortText(settings).toLatin1().constData(), 0) != CURLUE_OK) {
        errorText = Format(QStringLiteral("Invalid SMTP server: %s:%d"), {settings.Host, settings.Port});
        return false;
    }
    // libcurl keeps this pointer rather than a copy, so the URL must stay until the transfer is
    // over; CurlEasy frees it after the handle.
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
    // Logs in only when both are set. A user name without a password still serves as the sender
    // address above.
    if (!user.isEmpty() && !password.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    }

    const QByteArray mailFrom = '<' + sender.toUtf8() + '>';
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, mailFrom.constData());
    for (const QString& address : envelope)
        curl.recipients = curl_slist_append(curl.recipients, ('<' + address.toUtf8() + '>').constData());
    // The list is borrowed, not copied, and is freed with the CurlEasy. The strings in it are
    // copies, so the temporaries used to build it may go.
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, curl.recipients);

    // The To header shows the entries with their names, while the server is given only the bare
    // addresses of the envelope.
    const QByteArray message = BuildMimeMessage(msg, sender, entries, NowDateTime());
    UploadSource source{&message};
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    // libcurl calls the debug function only while VERBOSE is on. Having a debug function also
    // keeps the session from being printed to stderr.
    QByteArray lastReply;
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &CollectServerReply);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &lastReply);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK)
        return true;
    // SMTP codes starting with 4 or 5 are refusals, so a last reply such as "535 ..." is appended,
    // while "250 ..." would explain nothing. It is left out when libcurl's text already quotes it.
    errorText = curl.ErrorText(rc);
    // A refusal by the server says more than libcurl's summary: add its reply.
    if (lastReply.size() >= 3 && (lastReply[0] == '4' || lastReply[0] == '5') &&
        !errorText.contains(QString::fromUtf8(lastReply)))
        errorText += QStringLiteral(" (") + QString::fromUtf8(lastReply) + QLatin1Char(')');
    qCInfo(lcMail, "SMTP send to %s failed: %s", qUtf8Printable(settings.Host), qUtf8Printable(errorText));
    return false;
}

// --- relay ----------------------------------------------------------------------------

bool THttpEmailSender::Send(const TEmailSettings& settings, TEmailMessage& msg, QString& errorText)
{
    errorText.clear();
    if (!CheckHeaderTexts(msg, errorText))
        return false;
    if (settings.RelayUrl.isEmpty()) {
        errorText = QStringLiteral("No mail relay address is set");
        return false;
    }
    const QByteArray document = BuildRelayDocument(settings, msg);

    CurlEasy curl;
    if (!curl.handle) {
        errorText = QStringLiteral("Cannot start the mail transfer");
        return false;
    }
    CURL* h = curl.handle;
    const QByteArray url = settings.RelayUrl.toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // Any other scheme in RelayUrl makes the transfer fail, so the message never goes to the relay
    // unencrypted.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    CommonOptions(curl, settings, m_cancelled ? &m_cancelled : nullptr);
    // HTTP/1.1 keeps the status line's reason phrase, which the error text quotes.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl.headers = curl_slist_append(curl.headers, "Content-Type: application/json");
    // An empty value removes the header, so libcurl does not hold back a large document while
    // waiting for a "100 Continue".
    curl.headers = curl_slist_append(curl.headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // POSTFIELDS is not copied: document must stay unchanged until curl_easy_perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, document.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(document.size()));

    QByteArray response;
    QString reason;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CollectStatusLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reason);

    const CURLcode rc = curl_easy_perform(h);
    // This covers transfers that failed on the way. An HTTP error status still gives CURLE_OK and
    // is judged below.
    if (rc != CURLE_OK) {
        errorText = curl.ErrorText(rc);
        qCInfo(lcMail, "mail relay failed: %s", qUtf8Printable(errorText));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Other answers count as refusals, redirects included, since libcurl follows none unless told
    // to.
    if (status == 200 || status == 201 || status == 202)
        return true;
    // A refusal reads like "500 Internal Server Error: " followed by the relay's answer, cut at
    // kMaxResponseBytes.
    errorText = Format(QStringLiteral("%d %s: %s"),
                       {static_cast<int>(status), reason, QString::fromUtf8(response)});
    qCInfo(lcMail, "mail relay refused the message: %d", static_cast<int>(status));
    return false;
}

// --- the process-wide sender --------------------------------------------------------

TEmailSender::TEmailSender() = default;

TEmailSender::~TEmailSender()
{
    std::vector<std::unique_ptr<TEmailSendThread>> threads;
    {
        // The list is emptied under the lock but joined outside it, so no one waits for the lock
        // while a transfer winds down.
        std::lock_guard<std::mutex> guard(m_threadLock);
        threads.swap(m_threads);
    }
    // All are told to stop before the first is joined, so they wind down together instead of one
    // after another.
    for (auto& thread : threads)
        thread->Terminate();
    threads.clear();  // joins each
}

QString TEmailSender::DefaultFromName() const
{
    // Returns a copy made under the lock, as send threads read the name while another thread may
    // set it.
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
    // Julian day 2,460,000 at 13:45 gives 59,040,000 + 13 = 59,040,013, and the next day at 13:45
    // gives 24 more.
    const int64_t hour = now.date().toJulianDay() * 24 + now.time().hour();
    std::lock_guard<std::mutex> guard(m_lock);
    // A limit of 0 means no limit, and such attempts are not counted either.
    if (m_maxPerHour == 0)
        return true;
    if (hour != m_hour) {
        m_hour = hour;
        m_count = 0;
    }
    // Attempts are counted, not successes, and refused ones count too: with a limit of 2, the
    // third makes 3 and is refused, as are all later ones until the hour changes.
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
        // A copy, because ReadPassword fills in the settings it is given and the caller's are
        // const.
        TEmailSettings settings = given;
        if (settings.ReadPassword && !settings.UseAutomatic) {
            // Runs on the sending thread, so for SendAsync a slow password look-up does not hold
            // up the caller.
            settings.ReadPassword(settings);
            settings.ReadPassword = nullptr;
        }
        // Comes before CountAttempt, so a password that could not be read uses up none of the
        // hour's allowance.
        if (!settings.UseAutomatic && !settings.PasswordError.isEmpty()) {
            errorText = settings.PasswordError;
            return false;
        }
        if (!CountAttempt(errorText))
            return false;
        // Each message gets a sender of its own, so sends running at the same time do not share a
        // cancel check.
        std::unique_ptr<TCustomEmailSender> sender;
        if (settings.UseAutomatic)
            sender = std::make_unique<THttpEmailSender>();
        else
            sender = std::make_unique<TSmtpEmailSender>();
        if (cancelled)
            sender->SetCancelCheck(cancelled);
        // Written into the caller's message, which keeps the default name after the call.
        if (msg.FromName.isEmpty())
            msg.FromName = DefaultFromName();
        return sender->Send(settings, msg, errorText);
    } catch (const std::exception& e) {
        // An exception becomes an ordinary failure, so that Execute can go on to report it instead
        // of losing the result.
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

void TEmailSender::ReapFinished()
{
    std::vector<std::unique_ptr<TEmailSendThread>> done;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        // Moves the running threads to the front and the finished ones behind them, where they are
        // taken out of the list.
        auto it = std::stable_partition(m_threads.begin(), m_threads.end(),
                                        [](const auto& t) { return !t->Finished(); });
        std::move(it, m_threads.end(), std::back_inserter(done));
        m_threads.erase(it, m_threads.end());
    }
    // Joined outside the lock; these have ended their work already.
}

void TEmailSender::SendAsync(const TEmailSettings& settings, std::unique_ptr<TEmailMessage> msg,
                             TEmailSentEvent onDone, QObject* context, std::function<bool()> cancelled)
{
    // Finished threads are collected at each new send, so the list does not grow with every
    // message sent.
    ReapFinished();
    // Without a message nothing is started, and onDone is not called.
    if (!msg)
        return;
    // onDone is moved into the thread below, so the catch block needs a copy of its own.
    TEmailSentEvent report = onDone;
    try {
        // The thread runs from its constructor on and may have finished before it is listed; a
        // later ReapFinished then collects it.
        auto thread =
            std::make_unique<TEmailSendThread>(*this, settings, std::move(msg), std::move(onDone), context,
                                               std::move(cancelled));
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_threads.push_back(std::move(thread));
    } catch (const std::exception& e) {
        // No thread could be made: the caller still hears of the failure, on the main thread.
        if (report) {
            // Copied out now, because the exception is gone by the time the main thread reports
            // it.
            const QString text = QString::fromUtf8(e.what());
            RunInMainThread([report, text] { report(false, text); }, context);
        }
    }
}

void TEmailSender::WaitForPending()
{
    std::vector<std::unique_ptr<TEmailSendThread>> threads;
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        // Takes over the threads present now; one started during the wait is not waited for.
        threads.swap(m_threads);
    }
    for (auto& thread : threads)
        thread->WaitFor();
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
