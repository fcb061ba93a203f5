// The update check: asks the maker's web site for the newest version's number in a
// job of its own (one per check, TOnlineThread), compares it with this program's version
// and reports on the main thread, through hooks the owner fills (message boxes, the
// "Update Found" window); nothing here draws. Its texts come from a small language
// table of its own, not from the program's main table. The weekly automatic check is
// AutoCheck, called by the owner whenever it likes (settings applied, every minute).
#pragma once

#include "general/job_runner.h"
#include "general/url_client.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quellix {

// What a check found. The numbers are those the check's thread returns.
enum TUpdateCheckCode : int {
    ucNoUpdate = 0,          // the remote version is not newer than this one
    ucUpdateFound = 1,       // the remote version is newer
    ucLocalUnreadable = 2,   // this program's version is empty or not a version
    ucRemoteUnreadable = 3,  // no answer, an HTTP status outside 2xx, an empty or malformed file
    ucOtherError = 4,        // anything else that went wrong
};

struct TUpdateCheckResult {
    int Code = ucOtherError;
    bool Silent = false;
    // A 2xx answer arrived: the web site was reached and read.
    bool ReachedServer = false;
    QString LocalVersion;
    QString RemoteVersion;
    QString Error;  // for the log: why the remote version could not be read
    // The version's host when no server could be reached there (offline, a name that
    // does not resolve, a refused connection): the user is told so, naming it.
    QString UnreachableHost;
};

// A version as dotted numbers ("1.10.2"); false for anything else (letters, empty
// parts, more than 8 parts, a part above 2^31).
bool ParseVersion(const QString& text, QList<int32_t>& parts);
// -1, 0 or 1 as a is older than, equal to or newer than b, part by part; missing
// parts count as 0 ("1.2" equals "1.2.0"). Both must parse.
int CompareVersions(const QList<int32_t>& a, const QList<int32_t>& b);
// The version file's text: characters below code 33 (blanks, line breaks, control
// characters) dropped at both ends.
QString TrimVersionText(const QByteArray& body);
// The address actually asked: the version file's with "ver" (this program's version,
// escaped) and "random" (tick milliseconds, so that no cache answers) added.
QString VersionRequestUrl(const QString& versionUrl, const QString& localVersion, uint64_t tickMs);
// The code for a local and an already trimmed remote text (both read).
int CompareResult(const QString& localVersion, const QString& remoteVersion);

// Runs one check on the calling thread: the request through client, then the
// comparison. Never throws.
TUpdateCheckResult RunUpdateCheck(TUrlClient& client, const QString& versionUrl, const QString& localVersion,
                                  bool silent);

class TOnlineUpdate {
public:
    // The longest version text taken from the version file.
    static constexpr qsizetype kMaxVersionBytes = 4096;
    // An automatic check that did not reach the web site is tried again after this
    // long, not on every call of AutoCheck.
    static constexpr int kAutoRetryMinutes = 60;

    TOnlineUpdate(const QString& versionUrl, const QString& downloadUrl);
    // Cancels the running checks and waits for their threads (a second at most:
    // the transfers poll the cancel flag); their results are dropped.
    ~TOnlineUpdate();
    TOnlineUpdate(const TOnlineUpdate&) = delete;
    TOnlineUpdate& operator=(const TOnlineUpdate&) = delete;

    // The name of the interface language whose texts are used; "English" at first.
    QString Language = QStringLiteral("English");
    bool AutoCheckEnabled = false;
    // Day number (whole days of a TDateTime) of the last check that reached the site.
    int32_t LastCheck = 0;
    QString VersionUrl;
    QString DownloadUrl;

    // Called on the main thread after a check that reached the site, while automatic
    // checks are on (the owner stores LastCheck).
    std::function<void()> OnCheckDone;
    // A message box for a check asked for by the user; error: an error box, else an
    // information box. The text is translated.
    std::function<void(bool error, const QString& text)> OnMessage;
    // A newer version exists (silent checks report it too).
    std::function<void(const TUpdateCheckResult&)> OnUpdateFound;
    // This program's version; QCoreApplication::applicationVersion() unless set.
    std::function<QString()> LocalVersion;
    // Adjusts each check's client before its request (tests: short time-outs, their
    // own CA); called on the main thread.
    std::function<void(TUrlClient&)> ConfigureClient;

    // Starts a check on a new thread and returns at once; its result comes through
    // the hooks above from the event loop. Overlapping checks each report.
    void Check(bool silent);
    // A silent check when automatic checks are on, more than 7 whole days have passed
    // since LastCheck (or LastCheck lies in the future: the clock was set back) and no
    // automatic check is running or failed within kAutoRetryMinutes. True when
    // one was started.
    bool AutoCheck();
    // Cancels every running check and waits for its thread; their results are
    // dropped. For the quit, before anything they use goes away.
    void CancelAll();

    // --- The tests' view: what the program itself never calls ---
    // Checks started whose result has not yet been handled.
    int RunningChecks() const { return m_running; }

    // english translated into Language by the module's own table; the English text
    // when the language or the text is not in it.
    QString Text(const QString& english) const;
    // The table's languages, English first.
    static QStringList TableLanguages();
    // The table's English texts, in the table's order.
    static QStringList TableKeys();

private:
    void Finished(const TUpdateCheckResult& result);

    TJobRunner m_jobs;  // each check a TOnlineThread job
    int m_running = 0;
    int m_silentRunning = 0;
    // The earliest TDateTime of the next automatic attempt after one that failed.
    double m_autoRetryAfter = 0;
    bool m_autoRunning = false;
};

}  // namespace quellix
