// libcurl's process-wide set-up, shared by every module that makes transfers (e-mail,
// UPnP): curl_global_init is not thread-safe and must run once before the first
// easy handle, whichever thread makes it. And the one reading of a failed transfer
// that the user is told in the program's own words.
#pragma once

#include "general/user_text.h"

#include <QString>
#include <curl/curl.h>

namespace quellix {

// Runs curl_global_init once per process; later calls return at once.
void CurlGlobalInit();

// The transfer on handle failed with rc before any server answered: its name did not
// resolve, or no connection could be made to it (refused, unreachable, timed out).
bool CurlServerUnreachable(CURL* handle, CURLcode rc);
// What the user is told then, in the words of the language table, naming host.
QString ServerUnreachableText(const QString& host);
TUserText ServerUnreachable(const QString& host);
// What the user is told when the server refused the credentials (CURLE_LOGIN_DENIED),
// in the words of the language table; the server's own reply is added by the caller.
QString LoginRefusedText();

}  // namespace quellix
