// The IP database's place and download; see geo_location.h.
#include "core/geo_location.h"

#include "core/db.h"
#include "general/files.h"
#include "general/log.h"
#include "general/max_mind.h"
#include "general/url_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace quellix {

QString GeoDatabaseFileName()
{
    return QDir(QuellixDataFolder()).filePath(QStringLiteral("geolite2.mmdb"));
}

void InstallGeoDatabase(const QString& tempFile, const QString& target)
{
    {
        QFile file(tempFile);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("Cannot open the downloaded file: " + file.errorString().toStdString());
        const TMMDBReader reader(file);  // throws for anything but a database
        reader.CheckTree();
    }
    if (::rename(QFile::encodeName(tempFile).constData(), QFile::encodeName(target).constData()) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot replace " + target.toStdString());
    SyncFolder(QFileInfo(target).absolutePath());
}

TGeoLocationFetcher::TGeoLocationFetcher(const QString& url, const QString& fileName)
    : m_url(url), m_fileName(fileName), m_context(std::make_unique<QObject>()),
      m_progress(m_cancel, m_context.get()), m_jobs(size_t{4} * 1024 * 1024)
{
}

TGeoLocationFetcher::~TGeoLocationFetcher()
{
    m_jobs.Shutdown();
    m_context.reset();  // drops the progress and end calls still queued
}

void TGeoLocationFetcher::Start()
{
    if (m_started)
        return;
    m_started = true;
    m_jobs.Start([this](const TCancelToken&) { Fetch(); },
                 [this] {
                     if (OnTerminate)
                         OnTerminate();
                 },
                 m_context.get(), m_cancel);
}

void TGeoLocationFetcher::Progress(int64_t bytes)
{
    m_bytesReceived.store(bytes, std::memory_order_relaxed);
    // One call in the queue at a time; it reports the count current when it runs.
    if (m_progressQueued.exchange(true))
        return;
    m_progress.Post([this] {
        m_progressQueued.store(false);
        if (OnProgress)
            OnProgress(BytesReceived());
    });
}

namespace {

// A failure the window tells in the program's own words, in its language of the moment.
class EDownloadFailed : public std::runtime_error {
public:
    explicit EDownloadFailed(const TUserText& text) : std::runtime_error(text.Text().toStdString()), Text(text) {}
    TUserText Text;
};

}  // namespace

void TGeoLocationFetcher::Fetch()
{
    try {
        const QString folder = QFileInfo(m_fileName).absolutePath();
        try {
            MakePrivateFolder(folder);
        } catch (const std::system_error& e) {
            throw EDownloadFailed(TUserText::Of("Cannot create the folder %s: %s",
                                                {folder, QString::fromLocal8Bit(e.code().message().c_str())}));
        }
        // In the target's folder, so the final rename stays on one file system and
        // replaces the old file in one step. Removed on every way out but success.
        QTemporaryFile temp(QDir(folder).filePath(QFileInfo(m_fileName).fileName() + QStringLiteral(".XXXXXX.part")));
        if (!temp.open())
            throw EDownloadFailed(TUserText::Of("Cannot create a file in %s: %s", {folder, temp.errorString()}));

        TUrlClient client;
        client.Timeout = 30;
        client.Cancelled = m_cancel.Check();
        if (ConfigureClient)
            ConfigureClient(client);
        const bool answered = client.Download(m_url, temp, kMaxBytes, [this](int64_t bytes) { Progress(bytes); });
        if (m_cancel.Cancelled())
            return;
        if (!answered)
            throw EDownloadFailed(client.UserError());
        if (client.StatusCode() != 200) {
            // The server's own words go to the log only, one line of plain text: the
            // window shows the status.
            QString words = QString::fromUtf8(client.ErrorBody()).simplified();
            words.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
            qCInfo(lcNet, "IP database download: HTTP status %d: %s", client.StatusCode(),
                   qUtf8Printable(words.left(300)));
            throw EDownloadFailed(TUserText::Of("The server answered with HTTP status %d", {client.StatusCode()}));
        }
        if (temp.size() == 0)
            throw EDownloadFailed(TUserText::Of("The server sent an empty file"));
        if (!temp.flush() || ::fsync(temp.handle()) != 0)
            throw EDownloadFailed(TUserText::Of("Cannot write the file %s: %s", {temp.fileName(), temp.errorString()}));
        try {
            InstallGeoDatabase(temp.fileName(), m_fileName);
        } catch (const EMMDBError& e) {
            // The reader's own words name what is wrong; the sentence around them is ours.
            throw EDownloadFailed(
                TUserText::Of("The downloaded file is not an IP address database: %s", {QString::fromUtf8(e.what())}));
        } catch (const std::system_error& e) {
            throw EDownloadFailed(TUserText::Of("Cannot replace the file %s: %s",
                                                {m_fileName, QString::fromLocal8Bit(e.code().message().c_str())}));
        }
        temp.setAutoRemove(false);  // it is the database now
        m_completed = true;
        qCInfo(lcNet, "IP database installed: %lld bytes", static_cast<long long>(temp.size()));
    } catch (const EDownloadFailed& e) {
        m_error = e.Text;
        qCInfo(lcNet, "IP database download failed: %s", e.what());
    } catch (const std::exception& e) {
        m_error = TUserText::Plain(QString::fromUtf8(e.what()));
        qCInfo(lcNet, "IP database download failed: %s", e.what());
    }
}

}  // namespace quellix
