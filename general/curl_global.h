// libcurl's process-wide set-up, shared by every module that makes transfers (e-mail,
// UPnP): curl_global_init is not thread-safe and must run once before the first
// easy handle, whichever thread makes it.
#pragma once

namespace quellix {

// Runs curl_global_init once per process; later calls return at once.
void CurlGlobalInit();

}  // namespace quellix
