// The IP database behind the connections list's country flags: its one place in the
// user's data folder, and the worker that downloads a new one. A download goes to a
// temporary file in the same folder, is opened and checked as a database, and only
// then renamed over the old file, so a failed, cut or cancelled download never harms
// the file in use. The flags themselves are drawn by the GUI layer
// (gui/geo_location_cache.h).
#pragma once

#include "general/job_runner.h"
#include "general/user_text.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QObject;

namespace quellix {

class TUrlClient;

// The database's file: the data folder joined with "geolite2.mmdb".
QString GeoDatabaseFileName();

// Checks that tempFile opens as a database whose search tree has no cycle and no
// record out of range, then renames it over target and syncs the folder. Throws
// (EMMDBError, std::system_error) and leaves target untouched when the file is no
// such database or the rename fails; tempFile is then the caller's.
void InstallGeoDatabase(const QString& tempFile, const QString& target);

// The download as a job on a runner of its own (4 MiB stack); one download per
// fetcher.
class TGeoLocationFetcher {
public:
    // The largest body taken: the country database is some 10 MB, the city one
    // some 70 MB; anything far beyond is no database of ours.
    static constexpr int64_t kMaxBytes = int64_t{512} * 1024 * 1024;

    // url: the settings' GeoDatabaseUrl; fileName: where the database is installed.
    // Results are queued to the thread that constructs the fetcher (the main
    // thread); construct and destroy it there. Start it with Start().
    TGeoLocationFetcher(const QString& url, const QString& fileName = GeoDatabaseFileName());
    // Cancels a running download and waits for the thread (a second at most: the
    // transfer polls the cancel flag); callbacks still queued are dropped.
    ~TGeoLocationFetcher();
    TGeoLocationFetcher(const TGeoLocationFetcher&) = delete;
    TGeoLocationFetcher& operator=(const TGeoLocationFetcher&) = delete;

    // Starts the download (once).
    void Start();
    // Asks a running download to stop: nothing more is stored or installed, and
    // neither OnProgress nor OnTerminate runs again.
    void Terminate() { m_cancel.Cancel(); }
    // Waits until the download's thread has ended.
    void WaitFor() { m_jobs.WaitAll(); }

    // Set before Start; both run on the constructing thread. OnProgress gets the
    // bytes received so far, now and then; OnTerminate runs once when the download
    // has ended (after a cancel it does not run).
    std::function<void(int64_t bytes)> OnProgress;
    std::function<void()> OnTerminate;
    // Adjusts the client before the request (tests: their CA, short time-outs);
    // runs on the worker.
    std::function<void(TUrlClient&)> ConfigureClient;

    // The address it downloads from (the settings' GeoDatabaseUrl).
    const QString& Url() const { return m_url; }
    // Read after OnTerminate. Empty when the download completed or was cancelled.
    QString ErrorText() const { return m_error.Text(); }
    // The same, to be composed again after a language switch.
    const TUserText& Error() const { return m_error; }
    bool Completed() const { return m_completed; }
    bool Cancelled() const { return m_cancel.Cancelled(); }
    int64_t BytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }

private:
    void Fetch();
    void Progress(int64_t bytes);

    const QString m_url;
    const QString m_fileName;
    std::unique_ptr<QObject> m_context;  // the owner of the queued calls: they die with it
    std::atomic<int64_t> m_bytesReceived{0};
    std::atomic<bool> m_progressQueued{false};
    TUserText m_error;
    bool m_completed = false;
    bool m_started = false;
    TCancelToken m_cancel;
    const TResultPost m_progress;  // the progress calls: dropped once cancelled or gone
    TJobRunner m_jobs;  // last: joined before the fields the download writes
};

}  // namespace quellix
