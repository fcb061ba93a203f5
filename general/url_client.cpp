// The URL client over one libcurl easy handle per request; see url_client.h.
#include "general/url_client.h"

#include "general/curl_global.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QFile>
#include <QIODevice>
#include <QUrl>
#include <curl/curl.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

namespace quellix {

namespace {

// A failure in the client's own words: the user's text, from the language table, and
// the same in English for the log.
void Fail(TUserText& user, QString& log, const char* pattern, const QVariantList& args = {})
{
    user = TUserText::Of(pattern, args);
    log = args.isEmpty() ? QString::fromUtf8(pattern) : Format(QString::fromUtf8(pattern), args);
}

const char* const kLoopbackNoProxy = "localhost,127.0.0.1,::1";
// Enough for any site's move to its new address, short of a loop.
constexpr long kMaxRedirects = 5;
// A streamed answer is read in pieces this large rather than libcurl's 16 KiB: at a
// gigabyte a second the smaller pieces cost six times the system calls (a read and a
// poll each), which held a measured download well below what the link carries. A read
// still returns whatever has arrived, so a slow answer comes in the same pieces as
// before. Within every libcurl's limit (512 KiB before 7.88).
constexpr long kStreamBufferBytes = 512 * 1024;

struct TEasy {
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    TEasy()
    {
        CurlGlobalInit();
        handle = curl_easy_init();
    }
    ~TEasy()
    {
        if (handle)
            curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
    TEasy(const TEasy&) = delete;
    TEasy& operator=(const TEasy&) = delete;
};

size_t StreamUpload(char* buffer, size_t size, size_t count, void* userdata)
{
    auto* stream = static_cast<TUrlClient::TStream*>(userdata);
    // libcurl stops asking once the announced length is sent, so nothing here is an
    // end of the body: it is an abort (a plain 0 would leave the server waiting).
    const size_t n = stream->Read ? stream->Read(buffer, size * count) : 0;
    return n > 0 ? n : CURL_READFUNC_ABORT;
}

int CheckCancelled(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return (*static_cast<const std::function<bool()>*>(data))() ? 1 : 0;
}

QString UrlText(const TUrlParts& parts)
{
    QString host = parts.Host;
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return (parts.Secure ? QStringLiteral("https://") : QStringLiteral("http://")) + host + QLatin1Char(':')
           + QString::number(parts.Port) + parts.Path;
}

}  // namespace

TUrlParts ParseUrlParts(const QString& url)
{
    TUrlParts parts;
    QString rest = url;
    if (rest.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        rest = rest.mid(8);
    } else if (rest.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        parts.Secure = false;
        parts.Port = 80;
        rest = rest.mid(7);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    parts.Host = slash < 0 ? rest : rest.left(slash);
    parts.Path = slash < 0 ? QStringLiteral("/") : rest.mid(slash);

    // "[v6 address]:port" keeps the colons inside the brackets.
    qsizetype colon = -1;
    if (parts.Host.startsWith(QLatin1Char('['))) {
        const qsizetype close = parts.Host.indexOf(QLatin1Char(']'));
        if (close > 0 && parts.Host.mid(close + 1).startsWith(QLatin1Char(':')))
            colon = close + 1;
    } else {
        colon = parts.Host.indexOf(QLatin1Char(':'));
    }
    if (colon >= 0) {
        bool ok = false;
        const uint port = parts.Host.mid(colon + 1).toUInt(&ok);
        if (ok && port > 0 && port <= 65535)
            parts.Port = static_cast<uint16_t>(port);
        parts.Host = parts.Host.left(colon);
    }
    if (parts.Host.startsWith(QLatin1Char('[')) && parts.Host.endsWith(QLatin1Char(']')))
        parts.Host = parts.Host.mid(1, parts.Host.size() - 2);
    return parts;
}

QString UrlQueryEscape(const QString& value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

namespace {

std::mutex g_gateLock;
std::shared_ptr<const TUrlClient::TRequestGate> g_gate;

std::shared_ptr<const TUrlClient::TRequestGate> RequestGate()
{
    std::lock_guard guard(g_gateLock);
    return g_gate;
}

}  // namespace

void TUrlClient::SetRequestGate(TRequestGate gate)
{
    auto shared = gate ? std::make_shared<const TRequestGate>(std::move(gate)) : nullptr;
    std::lock_guard guard(g_gateLock);
    g_gate = std::move(shared);
}

TUrlClient::TUrlClient(TCertificates certificates) : m_ignoreCertErrors(certificates == TCertificates::Ignore) {}

bool TUrlClient::Get(const QString& url, QByteArray& response)
{
    return Request(QStringLiteral("GET"), url, QByteArray(), response);
}

bool TUrlClient::Post(const QString& url, const QByteArray& body, QByteArray& response)
{
    return Request(QStringLiteral("POST"), url, body, response);
}

// Where a transfer's body goes: memory for Request, a device for Download.
struct TUrlClient::TSink {
    virtual ~TSink() = default;
    // n more bytes of an answer; false ends the transfer, with Error saying why.
    virtual bool Write(const char* data, size_t n) = 0;
    CURL* Handle = nullptr;
    QString Error;        // for the log, in English
    TUserText UserError;  // the same for the user
    // The sink had all it wanted of an answer that arrived: ending the transfer is
    // no failure of the request.
    bool Enough = false;

    static size_t Callback(char* data, size_t size, size_t count, void* userdata)
    {
        auto* sink = static_cast<TSink*>(userdata);
        const size_t n = size * count;
        return sink->Write(data, n) ? n : 0;  // 0 ends the transfer with CURLE_WRITE_ERROR
    }
};

bool TUrlClient::Stream(const QString& verb, const QString& url, TStream& stream)
{
    struct TStreamSink : TSink {
        TStream* Target = nullptr;
        bool Write(const char* data, size_t n) override { return !Target->Write || Target->Write(data, n); }
    } sink;
    sink.Target = &stream;
    m_stream = &stream;
    const bool ok = Perform(verb, url, QByteArray(), sink);
    m_stream = nullptr;
    return ok;
}

bool TUrlClient::Request(const QString& verb, const QString& url, const QByteArray& body, QByteArray& response)
{
    struct TMemorySink : TSink {
        QByteArray Body;
        qsizetype Max = 0;
        bool Write(const char* data, size_t n) override
        {
            if (static_cast<qsizetype>(n) > Max - Body.size()) {
                Fail(UserError, Error, "The answer is longer than %d bytes", {qlonglong(Max)});
                return false;
            }
            Body.append(data, static_cast<qsizetype>(n));
            return true;
        }
    } sink;
    sink.Max = std::max<qsizetype>(0, MaxBodyBytes);
    response.clear();
    if (!Perform(verb, url, body, sink))
        return false;
    response = sink.Body;
    return true;
}

bool TUrlClient::Download(const QString& url, QIODevice& device, int64_t maxBytes,
                          const std::function<void(int64_t)>& progress)
{
    struct TDeviceSink : TSink {
        QIODevice* Device = nullptr;
        int64_t Max = 0;
        int64_t Written = 0;
        QByteArray* ErrorBody = nullptr;
        const std::function<void(int64_t)>* Progress = nullptr;
        bool Write(const char* data, size_t n) override
        {
            long status = 0;
            curl_easy_getinfo(Handle, CURLINFO_RESPONSE_CODE, &status);
            if (status < 200 || status > 299) {
                // An error page: its start is kept for the message, and a page longer
                // than that (a server that never stops) is not read any further.
                const qsizetype room = kMaxErrorBodyBytes - ErrorBody->size();
                ErrorBody->append(data, std::min<qsizetype>(room, static_cast<qsizetype>(n)));
                if (static_cast<qsizetype>(n) <= room)
                    return true;
                Enough = true;
                return false;
            }
            if (n > static_cast<uint64_t>(Max - Written)) {
                Fail(UserError, Error, "The answer is longer than %d bytes", {qlonglong(Max)});
                return false;
            }
            if (Device->write(data, static_cast<qint64>(n)) != static_cast<qint64>(n)) {
                Fail(UserError, Error, "Cannot write the answer: %s", {Device->errorString()});
                return false;
            }
            Written += static_cast<int64_t>(n);
            if (*Progress)
                (*Progress)(Written);
            return true;
        }
    } sink;
    m_errorBody.clear();
    sink.Device = &device;
    sink.ErrorBody = &m_errorBody;
    sink.Max = std::max<int64_t>(0, maxBytes);
    sink.Progress = &progress;
    return Perform(QStringLiteral("GET"), url, QByteArray(), sink);
}

QString TUrlClient::UserErrorText() const
{
    return UserError().Text();
}

TUserText TUrlClient::UserError() const
{
    if (m_unreachable)
        return ServerUnreachable(m_host);
    return m_userError.IsEmpty() ? TUserText::Plain(m_errorText) : m_userError;
}

bool TUrlClient::Perform(const QString& verb, const QString& url, const QByteArray& body, TSink& sink)
{
    m_statusCode = 0;
    m_errorText.clear();
    m_userError = TUserText();
    m_unreachable = false;
    const TUrlParts parts = ParseUrlParts(url);
    m_host = parts.Host;
    if (parts.Host.isEmpty()) {
        Fail(m_userError, m_errorText, "No host in the address");
        return false;
    }
    if (const auto gate = RequestGate()) {
        (*gate)(Cancelled);
        if (Cancelled && Cancelled()) {
            m_errorText = QStringLiteral("cancelled");
            return false;
        }
    }

    TEasy curl;
    if (!curl.handle) {
        Fail(m_userError, m_errorText, "Cannot start a transfer");
        return false;
    }
    CURL* h = curl.handle;
    const QByteArray urlText = UrlText(parts).toUtf8();
    curl_easy_setopt(h, CURLOPT_URL, urlText.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl.errorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

    const long timeout = std::max<long>(1, Timeout);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 4 * timeout);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);

    if (AutoProxy)
        curl_easy_setopt(h, CURLOPT_NOPROXY, kLoopbackNoProxy);
    else
        curl_easy_setopt(h, CURLOPT_PROXY, "");

    if (FollowRedirects) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
        // An HTTPS request never continues in clear text.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, parts.Secure ? "https" : "http,https");
    }

    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, m_ignoreCertErrors ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, m_ignoreCertErrors ? 0L : 2L);
    const QByteArray caFile = QFile::encodeName(CAFile);
    if (!CAFile.isEmpty()) {
        // The named authorities only.
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.constData());
        curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }

    // Every answer fresh from the server, never a cache's.
    curl.headers = curl_slist_append(curl.headers, "Cache-Control: no-cache");
    curl.headers = curl_slist_append(curl.headers, "Pragma: no-cache");
    curl.headers = curl_slist_append(curl.headers, "Expect:");
    if (!ContentType.isEmpty()) {
        QByteArray line = "Content-Type: " + ContentType.toUtf8();
        line.replace('\r', ' ').replace('\n', ' ');
        curl.headers = curl_slist_append(curl.headers, line.constData());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
    const QByteArray referer = Referer.toUtf8();
    if (!Referer.isEmpty())
        curl_easy_setopt(h, CURLOPT_REFERER, referer.constData());

    const QByteArray verbText = verb.toUpper().toLatin1();
    if (verbText == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (verbText == "HEAD")
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        else if (verbText != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verbText.constData());
        if (m_stream && m_stream->UploadSize > 0) {
            if (verbText == "POST")
                curl_easy_setopt(h, CURLOPT_POST, 1L);
            else
                curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, &StreamUpload);
            curl_easy_setopt(h, CURLOPT_READDATA, m_stream);
            curl_easy_setopt(h, verbText == "POST" ? CURLOPT_POSTFIELDSIZE_LARGE : CURLOPT_INFILESIZE_LARGE,
                             static_cast<curl_off_t>(m_stream->UploadSize));
        } else if (verbText == "POST" || !body.isEmpty()) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
    }

    sink.Handle = h;
    if (m_stream)
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TSink::Callback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (Cancelled) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CheckCancelled);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &Cancelled);
    }

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.Enough)) {
        if (!sink.Error.isEmpty()) {
            m_errorText = sink.Error;
            m_userError = sink.UserError;
        } else {
            m_errorText = QString::fromUtf8(curl.errorBuffer[0] ? curl.errorBuffer : curl_easy_strerror(rc));
        }
        m_unreachable = CurlServerUnreachable(h, rc);
        qCDebug(lcNet, "request to %s failed: %s", qUtf8Printable(parts.Host), qUtf8Printable(m_errorText));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    m_statusCode = static_cast<int32_t>(status);
    if (m_statusCode <= 0) {
        m_statusCode = 0;
        Fail(m_userError, m_errorText, "No HTTP status in the answer");
        return false;
    }
    return true;
}

}  // namespace quellix
