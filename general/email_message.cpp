// The message side of sending mail: the server text as the user types it, the
// attachments, the recipient list, the header checks, the RFC 5322 message with its
// MIME parts (encoded headers, base64 bodies) and the relay's JSON document. Nothing
// here connects anywhere.
#include "general/email.h"

#include "general/email_transfer.h"

#include <QIODevice>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <nlohmann/json.hpp>
#include <vector>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace quellix {

using email_transfer::HasLineBreak;
using email_transfer::IsControlOrBlank;

namespace {

// Narrows a window from both ends and copies it out once. Text made up entirely of blanks and
// controls leaves first equal to last, and the result is empty.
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

// Accepts 0x20 to 0x7E, so tabs, line breaks and DEL fail. Callers rely on this to make toLatin1
// lossless. Empty text passes.
bool IsPrintableAscii(const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

// Every line, the last one included, ends in CRLF, so whatever is appended after a part starts on
// a line of its own. Empty data gives no lines at all.
QByteArray Base64Lines(const QByteArray& data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    // Room for the line ends as well: 100 bytes encode to 136 characters, the reserve is 136 + 2 +
    // 2 = 140, and the two lines of 76 and 60 with their CRLFs fill it exactly.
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
        // The lead byte of a UTF-8 sequence tells its length. Stepping by whole sequences keeps a
        // character from being cut across two encoded words, each of which must decode by itself.
        qsizetype len = 1;
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead >= 0xF0)
            len = 4;
        else if (lead >= 0xE0)
            len = 3;
        else if (lead >= 0xC0)
            len = 2;
        // 45 bytes become 60 base64 characters, and the 12 of the wrapper bring the word to 72.
        // One byte more would need 64 characters and make 76, over the limit.
        if (chunk.size() + len > 45) {
            words << "=?UTF-8?B?" + chunk.toBase64() + "?=";
            chunk.clear();
        }
        chunk += utf8.mid(i, len);
        i += len;
    }
    if (!chunk.isEmpty() || words.isEmpty())
        words << "=?UTF-8?B?" + chunk.toBase64() + "?=";
    return words.join("\r\n ");
}

// The 900 limit keeps a plain header line below the 998 characters RFC 5322 allows, field name
// included. Longer ASCII text goes through EncodedWords, which folds it.
QByteArray HeaderText(const QString& text)
{
    if (IsPrintableAscii(text) && text.size() <= 900)
        return text.toLatin1();
    return EncodedWords(text);
}

QByteArray DisplayName(const QString& name)
{
    if (!IsPrintableAscii(name))
        return EncodedWords(name);
    // Letters, digits, atom symbols and spaces may stand unquoted. A dot or comma is not in the
    // set, so "Smith, Ann" is quoted and its comma cannot be read as the end of an address.
    static const QRegularExpression atoms(QStringLiteral("^[A-Za-z0-9!#$%&'*+/=?^_`{|}~ -]*$"));
    if (atoms.match(name).hasMatch())
        return name.toLatin1();
    QString quoted = name;
    // Backslashes are doubled first. In the other order, the backslash put before each quote would
    // be doubled too and the quote would end the string early.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return '"' + quoted.toLatin1() + '"';
}

// Takes a bare type/subtype. A value with parameters, such as "text/plain; charset=x", does not
// match and is labelled application/octet-stream, since the callers append parameters of their
// own.
QByteArray SafeContentType(const QString& type)
{
    static const QRegularExpression mimeType(
        QStringLiteral("^[A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+$"));
    return mimeType.match(type).hasMatch() ? type.toLatin1() : QByteArray("application/octet-stream");
}

// Filename parameters: the plain quoted form for simple ASCII names, RFC 2231 otherwise.
QByteArray FileNameParameter(const char* parameter, const QString& fileName)
{
    // Control characters are dropped before the form is chosen, so a line break in a file name
    // cannot start a new header. A name with nothing left becomes "attachment".
    QString name;
    for (QChar c : fileName) {
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F)
            name += c;
    }
    if (name.isEmpty())
        name = QStringLiteral("attachment");
    // A quote or backslash would need escaping inside the quoted form, so such names take the
    // percent-encoded one: a"b.txt gives filename*=UTF-8''a%22b.txt.
    if (IsPrintableAscii(name) && !name.contains(QLatin1Char('"')) && !name.contains(QLatin1Char('\\')))
        return QByteArray(parameter) + "=\"" + name.toLatin1() + '"';
    return QByteArray(parameter) + "*=UTF-8''" + name.toUtf8().toPercentEncoding();
}

// The name is given twice, as name on the type and as filename on the disposition, for readers
// that look at one or the other. The blank line after the encoding header separates headers from
// content.
QByteArray AttachmentPart(const TEmailAttachment& attachment)
{
    QByteArray part = "Content-Type: " + SafeContentType(attachment.ContentType) + "; " +
                      FileNameParameter("name", attachment.FileName) + "\r\n";
    part += "Content-Disposition: attachment; " + FileNameParameter("filename", attachment.FileName) + "\r\n";
    part += "Content-Transfer-Encoding: base64\r\n\r\n";
    part += Base64Lines(attachment.Content);
    return part;
}

// Serves both as a whole message body and as the first part of a multipart one. The bytes passed
// in must already be UTF-8, because the charset is fixed here.
QByteArray TextPart(const QByteArray& contentType, const QByteArray& utf8)
{
    return "Content-Type: " + contentType + "; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64Lines(utf8);
}

}  // namespace

// --- settings, attachments --------------------------------------------------------

namespace {

// Anything inet_pton refuses for AF_INET6 is not a literal, dotted IPv4 included; that form passes
// later as an ordinary host name. Characters outside Latin-1 turn into question marks and fail
// too.
bool IsIPv6Literal(const QString& text)
{
    in6_addr addr{};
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
    host = text.mid(1, close - 1);
    rest = text.mid(close + 1);
    hasPort = rest.startsWith(QLatin1Char(':'));
    if (hasPort)
        rest = rest.mid(1);
    return true;
}

// Checks length and character set, not the structure of the labels. 253 is the longest DNS name in
// text form; the underscore is let through although strict host names exclude it.
bool IsHostName(const QString& host)
{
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
    // Five digits at most means toInt cannot overflow, and the digit test below refuses the signs
    // and blanks toInt would accept. 99999 gets this far and falls to the range check.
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

// The strict reader of a host with an optional port. host and port are written on success alone,
// and port 0 then means that none was given.
bool ParseHostPort(const QString& text, QString& host, int& port)
{
    QString name;
    QString rest;
    bool hasPort = false;
    int number = 0;
    if (SplitBracketed(text, name, rest, hasPort)) {
        // After the closing bracket there must be either a colon with a valid port or nothing.
        if (!IsIPv6Literal(name) || (hasPort ? !ParsePort(rest, number) : !rest.isEmpty()))
            return false;
    } else if (IsIPv6Literal(text)) {
        name = text;
    } else {
        // "mail:" is refused, as an empty port does not parse, and so is "a:b:25", where "b:25" is
        // taken for the port.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        name = colon < 0 ? text : text.left(colon);
        if (!IsHostName(name) || (colon >= 0 && !ParsePort(text.mid(colon + 1), number)))
            return false;
    }
    host = name;
    port = number;
    return true;
}

// The lenient counterpart of ParseHostPort: it has no way to report an error, so an unreadable
// port becomes 0, which SMTP sending replaces by the default for the connection type. Text without
// a port leaves Port as it was.
void TEmailSettings::SetHost(const QString& text)
{
    // IPv6 addresses hold colons of their own: taken whole, never cut at the first.
    QString bracketed;
    QString rest;
    bool hasPort = false;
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
    Port = ok ? port : 0;
}

TEmailAttachment::TEmailAttachment(const QString& fileName, const QString& contentType, QIODevice& source)
    : FileName(fileName), ContentType(contentType)
{
    // A random-access device is read from its start, wherever the caller left it. A sequential one
    // cannot be rewound and gives what is still to come. The device must be open already and is
    // not needed after the constructor.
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

// Entries keep their display names and quotes. With semicolonsToo, "Smith, Ann" <a@b>; c@d gives
// two entries, as the comma lies inside quotes. Empty entries vanish, so a doubled or trailing
// separator does no harm.
QStringList SplitRecipients(const QString& text, bool semicolonsToo)
{
    QStringList entries;
    QString current;
    bool quoted = false;
    const auto flush = [&] {
        const QString entry = TrimBlanksAndControls(current);
        if (!entry.isEmpty())
            entries << entry;
        current.clear();
    };
    for (QChar c : text) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (!quoted && (c == QLatin1Char(',') || (semicolonsToo && c == QLatin1Char(';')))) {
            flush();
            continue;
        }
        current += c;
    }
    // The last entry has no separator after it and would be lost without this.
    flush();
    return entries;
}

// Reduces an entry with a display name to the address between the angle brackets. Searching from
// the end passes over a bracket in the name. Without a pair in the right order the entry comes
// back whole.
QString EnvelopeAddress(const QString& entry)
{
    const qsizetype open = entry.lastIndexOf(QLatin1Char('<'));
    const qsizetype close = entry.lastIndexOf(QLatin1Char('>'));
    if (open >= 0 && close > open)
        return TrimBlanksAndControls(entry.mid(open + 1, close - open - 1));
    return entry;
}

// Both senders call this before building anything. A line break in one of these texts could end
// its header and begin another. File names are not covered here; FileNameParameter strips theirs.
bool CheckHeaderTexts(const TEmailMessage& msg, QString& errorText)
{
    if (HasLineBreak(msg.Recipients) || HasLineBreak(msg.Subject) || HasLineBreak(msg.FromName)) {
        errorText = QStringLiteral("Line breaks are not allowed in the recipients, the subject or the sender name");
        return false;
    }
    return true;
}

// The recipients are the full entries, display names included, and serve the To header; the
// envelope addresses are passed to the server separately.
QByteArray BuildMimeMessage(const TEmailMessage& msg, const QString& senderAddress, const QStringList& recipients,
                            const QDateTime& date)
{
    QByteArray head;
    head += "From: ";
    if (!msg.FromName.isEmpty())
        head += DisplayName(msg.FromName) + ' ';
    head += '<' + senderAddress.toUtf8() + ">\r\n";
    head += "To: " + recipients.join(QStringLiteral(", ")).toUtf8() + "\r\n";
    head += "Subject: " + HeaderText(msg.Subject) + "\r\n";
    head += "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    // Message-ID borrows the sender's domain. Without an @, or with characters beyond ASCII, it
    // takes a name under .invalid, a top-level domain reserved so that it can belong to nobody.
    const qsizetype at = senderAddress.lastIndexOf(QLatin1Char('@'));
    const QByteArray domain = at >= 0 && IsPrintableAscii(senderAddress) ? senderAddress.mid(at + 1).toLatin1()
                                                                         : QByteArray("quellix.invalid");
    head += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '@' + domain + ">\r\n";
    head += "MIME-Version: 1.0\r\n";

    // Decoding and encoding again replaces malformed bytes, so the part really is the UTF-8 its
    // header declares.
    if (const TEmailAttachment* textBody = FindTextBody(msg)) {
        return head + TextPart(SafeContentType(textBody->ContentType),
                               QString::fromUtf8(textBody->Content).toUtf8());
    }
    // Empty attachments are left out. If none remain, the message is a single text part instead of
    // a multipart with one member.
    std::vector<const TEmailAttachment*> attached;
    for (const TEmailAttachment& a : msg.Attachments) {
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
    // Made an array explicitly, so that an empty recipient list is written as [] and not as null.
    ordered_json to = ordered_json::array();
    for (const QString& address : SplitRecipients(msg.Recipients, false))
        to.push_back({{"email", utf8(address)}});
    // The relay takes a list of personalizations; one holding all recipients and the subject makes
    // this a single message to everybody.
    ordered_json personalization;
    personalization["to"] = to;
    personalization["subject"] = utf8(msg.Subject);
    doc["personalizations"] = ordered_json::array({personalization});

    const TEmailAttachment* textBody = FindTextBody(msg);
    ordered_json content;
    if (textBody) {
        content["type"] = utf8(textBody->ContentType);
        content["value"] = utf8(QString::fromUtf8(textBody->Content));
    } else {
        content["type"] = "text/plain";
        content["value"] = utf8(msg.Body);
    }
    doc["content"] = ordered_json::array({content});

    // With a text body the sole attachment has already become the content, so listing it here
    // would send it twice.
    if (!textBody && !msg.Attachments.empty()) {
        ordered_json attachments = ordered_json::array();
        for (const TEmailAttachment& a : msg.Attachments) {
            if (a.Content.isEmpty())
                continue;
            ordered_json item;
            // One unbroken base64 string, without the line ends the MIME form needs.
            item["content"] = a.Content.toBase64().toStdString();
            item["filename"] = utf8(a.FileName);
            item["type"] = utf8(a.ContentType);
            item["disposition"] = "attachment";
            attachments.push_back(item);
        }
        doc["attachments"] = attachments;
    }
    // Compact output in UTF-8. The replace handler substitutes invalid sequences, where the
    // default one would throw and stop the send.
    return QByteArray::fromStdString(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace quellix
