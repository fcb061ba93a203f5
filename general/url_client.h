// A small synchronous HTTP and HTTPS client over libcurl: one request per call, a
// fresh connection each time, the whole (capped) response body returned as bytes.
// It blocks the calling thread until the answer, a time-out or a cancel; it keeps no
// cookies, no cache and no connection between calls. Certificates are verified
// unless the object was constructed lenient, which only code can ask for.
#pragma once

#include "general/user_text.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

class QIODevice;

namespace quellix {

// An address as the client reads it: "https://" or "http://" (either case) choose
// the scheme and its port, no scheme means HTTPS; "host:port" overrides the port
// when the port is a number; the path starts at the first "/" ("/" without one).
struct TUrlParts {
    bool Secure = true;
    QString Host;
    uint16_t Port = 443;
    QString Path = QStringLiteral("/");
    friend bool operator==(const TUrlParts&, const TUrlParts&) = default;
};

TUrlParts ParseUrlParts(const QString& url);

// One query value percent-encoded (RFC 3986 unreserved characters stay as they are),
// so "&", "=", "#", spaces and non-ASCII text in a value cannot change the query.
QString UrlQueryEscape(const QString& value);

class TUrlClient {
public:
    enum class TCertificates {
        Verify,  // every request the program makes
        Ignore,  // any certificate accepted; for code talking to a known self-signed peer
    };
    // The most of an answer's body kept; a longer body fails the request rather than
    // being cut silently (a cut version text would read as another version).
    static constexpr qsizetype kDefaultMaxBodyBytes = 1024 * 1024;

    explicit TUrlClient(TCertificates certificates = TCertificates::Verify);

    // Seconds (at least 1) allowed for the connection (TCP and TLS) and for any
    // stretch in which no byte moves, so a server that accepts and never answers
    // returns after it; the whole transfer gets four times as long.
    int32_t Timeout = 15;
    bool IgnoreCertErrors() const { return m_ignoreCertErrors; }
    // Proxy from the environment (http_proxy, https_proxy, no_proxy); loopback never
    // goes through one.
    bool AutoProxy = true;
    bool FollowRedirects = true;
    // Sent as "Content-Type" when not empty.
    QString ContentType;
    // Trusted certificate authorities instead of the system's (a PEM file); empty:
    // the system's store. Tests use it for their own CA.
    QString CAFile;
    qsizetype MaxBodyBytes = kDefaultMaxBodyBytes;
    // Polled while a request runs; true abandons it (the program is quitting).
    std::function<bool()> Cancelled;
    // Sent as "Referer" when not empty.
    QString Referer;

    // Runs before each request on the requesting thread, with the request's cancel
    // check (empty when it has none): the program's own requests wait there at
    // start while per-application counting is about to see their connections
    // (core/process_track.h). A request cancelled meanwhile is not sent.
    using TRequestGate = std::function<void(const std::function<bool()>& cancelled)>;
    // Any thread; empty removes it. A request already waiting keeps the old one.
    static void SetRequestGate(TRequestGate gate);

    // The HTTP status of the last response; 0 before a request and when none arrived.
    int32_t StatusCode() const { return m_statusCode; }
    // Why the last request got no response (libcurl's text, for the log); empty otherwise.
    QString ErrorText() const { return m_errorText; }
    // The last request failed before any server answered: its name did not resolve,
    // or no connection could be made to it (refused, unreachable, timed out). The
    // user is told so in words of the program's own, naming Host.
    bool Unreachable() const { return m_unreachable; }
    // What the user is told about the last failure: the server could not be reached
    // (in the words of the language table, naming the host) when it could not, else
    // the client's own words from the language table or libcurl's text.
    QString UserErrorText() const;
    // The same, to be composed again in another language.
    TUserText UserError() const;
    // The host name of the last request's address.
    QString Host() const { return m_host; }

    bool Get(const QString& url, QByteArray& response);
    bool Post(const QString& url, const QByteArray& body, QByteArray& response);
    // True when a response with a status arrived, whatever the status (4xx, 5xx
    // too); false when the request failed or was cancelled, with StatusCode 0 and an
    // empty response.
    bool Request(const QString& verb, const QString& url, const QByteArray& body, QByteArray& response);

    // A transfer measured by its own counters rather than kept: the answer's body goes
    // piece by piece to Write (false aborts), and a request body of UploadSize bytes
    // (when above 0) is taken piece by piece from Read (0 before the end aborts). Nothing
    // is held in memory, so MaxBodyBytes does not apply. The same time-outs, certificate
    // checks and cancelling as Request.
    struct TStream {
        std::function<bool(const char* data, size_t size)> Write;
        std::function<size_t(char* buffer, size_t size)> Read;
        int64_t UploadSize = 0;
    };
    // True when a response with a status arrived (whatever the status).
    bool Stream(const QString& verb, const QString& url, TStream& stream);

    // The most of an error answer's body Download keeps (for the message); the
    // transfer ends there, so a server that sends an endless error page is not read
    // for minutes.
    static constexpr qsizetype kMaxErrorBodyBytes = 4 * 1024;

    // A GET whose body streams into device (a file open for writing) instead of
    // memory, for transfers too large to hold: at most maxBytes, counted in 64 bits,
    // or the request fails. Only a 2xx answer's body is written; another status
    // returns true with that status and nothing written, its body's first
    // kMaxErrorBodyBytes in ErrorBody() and the rest not read. progress, when set, runs on
    // the calling thread with the bytes written so far after each piece. A failed
    // or cancelled transfer may leave part of the body in device: the caller
    // discards it.
    bool Download(const QString& url, QIODevice& device, int64_t maxBytes,
                  const std::function<void(int64_t)>& progress = {});
    // The start of the last Download's error answer (a status other than 2xx).
    const QByteArray& ErrorBody() const { return m_errorBody; }

private:
    struct TSink;
    bool Perform(const QString& verb, const QString& url, const QByteArray& body, TSink& sink);

    bool m_ignoreCertErrors;
    int32_t m_statusCode = 0;
    QString m_errorText;
    TUserText m_userError;  // the client's own words for m_errorText; empty for libcurl's
    bool m_unreachable = false;
    QString m_host;
    QByteArray m_errorBody;
    TStream* m_stream = nullptr;  // set only while Stream runs
};

}  // namespace quellix
