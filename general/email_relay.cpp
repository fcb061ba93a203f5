// Sending through the mail relay: the message as a JSON document POSTed over HTTPS
// through libcurl, a 200, 201 or 202 answer counting as sent, any other status
// quoted with its reason phrase and the relay's words. Message contents are never
// logged.
#include "general/email.h"

#include "general/email_transfer.h"
#include "general/log.h"
#include "general/str_format.h"

#include <QUrl>

namespace quellix {

using namespace email_transfer;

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
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    CommonOptions(curl, settings, m_cancelled ? &m_cancelled : nullptr);
    // HTTP/1.1 keeps the status line's reason phrase, which the error text quotes.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl.headers = curl_slist_append(curl.headers, "Content-Type: application/json");
    curl.headers = curl_slist_append(curl.headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, curl.headers);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, document.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(document.size()));

    QByteArray response;
    QString reason;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CollectStatusLine);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reason);

    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        errorText = curl.UserErrorText(rc, QUrl(settings.RelayUrl).host());
        qCInfo(lcMail, "mail relay failed: %s (%s)", qUtf8Printable(errorText), curl_easy_strerror(rc));
        return false;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200 || status == 201 || status == 202)
        return true;
    errorText = Format(QStringLiteral("%d %s: %s"),
                       {static_cast<int>(status), reason, QString::fromUtf8(response)});
    qCInfo(lcMail, "mail relay refused the message: %d", static_cast<int>(status));
    return false;
}

}  // namespace quellix
