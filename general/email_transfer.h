// What the SMTP and relay transfers share, kept out of the public mail header:
// libcurl's handle with the lists and address it owns, the options every transfer
// gets (verified TLS, bounded time, no proxy for loopback, the cancel check), the
// upload and response callbacks, and the text checks applied both to the SMTP
// envelope and to the message's headers.
#pragma once

#include "general/curl_global.h"
#include "general/email.h"

#include <QByteArray>
#include <QString>
#include <curl/curl.h>
#include <cstddef>
#include <functional>

namespace quellix::email_transfer {

struct CurlEasy {
    CURL* handle = nullptr;
    curl_slist* recipients = nullptr;
    curl_slist* headers = nullptr;
    CURLU* url = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    CurlEasy()
    {
        CurlGlobalInit();
        handle = curl_easy_init();
    }
    ~CurlEasy()
    {
        if (handle)
            curl_easy_cleanup(handle);
        curl_slist_free_all(recipients);
        curl_slist_free_all(headers);
        if (url)
            curl_url_cleanup(url);
    }
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    QString ErrorText(CURLcode code) const
    {
        if (errorBuffer[0])
            return QString::fromUtf8(errorBuffer);
        return QString::fromUtf8(curl_easy_strerror(code));
    }
    // What the user is told: that host could not be reached when no server
    // answered, that it refused the login, else libcurl's text.
    QString UserErrorText(CURLcode code, const QString& host) const
    {
        if (CurlServerUnreachable(handle, code))
            return ServerUnreachableText(host);
        return code == CURLE_LOGIN_DENIED ? LoginRefusedText() : ErrorText(code);
    }
};

// Options every transfer gets; cancelled (may be null) is polled while it runs.
void CommonOptions(CurlEasy& curl, const TEmailSettings& settings, const std::function<bool()>* cancelled);

// The upload of a message held in memory (CURLOPT_READFUNCTION).
struct UploadSource {
    const QByteArray* data;
    qsizetype offset = 0;
};
size_t ReadUpload(char* buffer, size_t size, size_t count, void* userdata);
// The response body into a QByteArray, at most 64 KiB kept.
size_t CollectBody(char* data, size_t size, size_t count, void* userdata);
// Keeps the reason phrase of the last status line in a QString.
size_t CollectStatusLine(char* data, size_t size, size_t count, void* userdata);
// Keeps the server's last reply line in a QByteArray (CURLOPT_DEBUGFUNCTION).
int CollectServerReply(CURL*, curl_infotype type, char* data, size_t size, void* userdata);

// CR, LF or NUL in a text that would reach an SMTP command or a header.
bool HasLineBreak(const QString& text);
// Blanks, control characters and DEL.
bool IsControlOrBlank(QChar c);
// An address as it may stand in "MAIL FROM:<...>" and "RCPT TO:<...>".
bool IsPlainAddress(const QString& address);

}  // namespace quellix::email_transfer
