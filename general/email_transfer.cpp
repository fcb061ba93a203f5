// The pieces the SMTP and relay transfers share; see email_transfer.h.
#include "general/email_transfer.h"

#include <QFile>
#include <QList>
#include <algorithm>
#include <cstring>

namespace quellix::email_transfer {

namespace {

constexpr long kConnectTimeoutSecs = 30;
// A stalled transfer ends after this long below one byte per second; big
// attachments on slow links still get through.
constexpr long kStallSecs = 60;
constexpr long kTotalTimeoutSecs = 600;
constexpr qsizetype kMaxResponseBytes = 64 * 1024;
const char* const kLoopbackNoProxy = "localhost,127.0.0.1,::1";

}  // namespace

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
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.CAFile.isEmpty()) {
        // The named authorities only: a private CA is trusted for exactly what it signed.
        curl_easy_setopt(h, CURLOPT_CAINFO, QFile::encodeName(settings.CAFile).constData());
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (cancelled && *cancelled) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, cancelled);
        curl_easy_setopt(
            h, CURLOPT_XFERINFOFUNCTION,
            +[](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                return (*static_cast<const std::function<bool()>*>(data))() ? 1 : 0;
            });
    }
}

size_t ReadUpload(char* buffer, size_t size, size_t count, void* userdata)
{
    auto* source = static_cast<UploadSource*>(userdata);
    const qsizetype room = static_cast<qsizetype>(size * count);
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
    if (body->size() < kMaxResponseBytes)
        body->append(data, static_cast<qsizetype>(std::min<size_t>(n, size_t(kMaxResponseBytes - body->size()))));
    return n;
}

// Keeps the reason phrase of the last status line ("HTTP/1.1 500 Internal Server Error").
size_t CollectStatusLine(char* data, size_t size, size_t count, void* userdata)
{
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(n)).trimmed();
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
        const QByteArray line = QByteArray(data, static_cast<qsizetype>(size)).trimmed();
        if (!line.isEmpty())
            *static_cast<QByteArray*>(userdata) = line;
    }
    return 0;
}

bool HasLineBreak(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

bool IsControlOrBlank(QChar c)
{
    return c.unicode() <= 0x20 || c.unicode() == 0x7F;
}

bool IsPlainAddress(const QString& address)
{
    if (address.isEmpty())
        return false;
    for (QChar c : address) {
        if (IsControlOrBlank(c) || c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char(',') ||
            c == QLatin1Char(';') || c == QLatin1Char('"'))
            return false;
    }
    return true;
}

}  // namespace quellix::email_transfer
