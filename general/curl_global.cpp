/*
 * Starts libcurl once per process, tells a server that never answered from other transfer
 * failures, and supplies the translated texts for that case and for refused credentials.
 */
#include "general/curl_global.h"

#include "general/lang.h"

#include <mutex>

namespace quellix {

void CurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool CurlServerUnreachable(CURL* handle, CURLcode rc)
{
    if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT)
        return true;
    if (rc != CURLE_OPERATION_TIMEDOUT)
        return false;
    // A timeout after the connection was made is the server's slowness, not its absence.
    curl_off_t connected = 0;
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected);
    // libcurl leaves the connect time at 0 until a connection stands: a time-out after a 40 ms
    // connect reads 40000 (microseconds) here and gives false.
    return connected == 0;
}

QString ServerUnreachableText(const QString& host)
{
    return ServerUnreachable(host).Text();
}

TUserText ServerUnreachable(const QString& host)
{
    return TUserText::Of("The server %s could not be reached.", {host});
}

QString LoginRefusedText()
{
    return Tr("The server refused the user name or password.");
}

}  // namespace quellix
