#include "core/geo_location.h"

#include "general/max_mind.h"
#include "support/mmdb_writer.h"
#include "support/python_process.h"
#include "support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quellix;
using namespace quellix::test;

namespace {

QByteArray OldDatabase()
{
    TMMDBWriter w(24, 6);
    w.Insert(QStringLiteral("8.8.8.0"), 24, w.AddData(MMCountryRecord("CA")));
    return w.Build();
}

// An unreadable file reads as empty, so comparing a missing target with a built database fails as
// it should.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Opening for writing truncates, so the same path can be filled again with shorter content. A
// short write counts as failure.
bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Gives a word instead of a code when there is no file or no entry, so a failed comparison says
// which of the two it was.
std::string CountryOf(const QString& file, const char* address)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return "no file";
    // The file is declared before the reader, and so is destroyed after it.
    TMMDBReader reader(f);
    nlohmann::json data;
    if (!reader.Lookup(QString::fromLatin1(address), data))
        return "none";
    return data["country"]["iso_code"].get<std::string>();
}

class GeoLocationFetcherTest : public ::testing::Test {
protected:
    // The files are written before the server starts on their folder. Besides the sound database
    // there is an HTML page and an empty file, two bodies that can arrive in full and still must
    // not be installed.
    static void SetUpTestSuite()
    {
        s_files = new QTemporaryDir();
        WriteAll(s_files->filePath("good.mmdb"), MMDBSampleDatabase());
        WriteAll(s_files->filePath("page.mmdb"), "<html><body>Not here</body></html>");
        WriteAll(s_files->filePath("empty.mmdb"), QByteArray());
        s_server = new TPythonServer("url_server.py", {"--files", s_files->path()});
    }
    static void TearDownTestSuite()
    {
        // The server goes first, since it serves from the folder that is removed next.
        delete s_server;
        delete s_files;
        s_server = nullptr;
        s_files = nullptr;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so without a server the tests stop
    // here with its error text.
    void SetUp() override { ASSERT_TRUE(s_server->Started()) << s_server->Error().toStdString(); }

    // The path follows the port directly and has to bring its own leading slash.
    static QString Url(const QString& path) { return QStringLiteral("http://127.0.0.1:%1%2").arg(s_server->Port()).arg(path); }

    // Runs one download to its end; false when it did not end within the bound.
    static bool Run(TGeoLocationFetcher& fetcher, std::vector<int64_t>* progress = nullptr)
    {
        bool done = false;
        // The callbacks are set before Start, so a download that ends quickly cannot end
        // unnoticed.
        fetcher.OnTerminate = [&done] { done = true; };
        if (progress)
            fetcher.OnProgress = [progress](int64_t n) { progress->push_back(n); };
        fetcher.Start();
        // qWaitFor handles events while it polls; a plain sleep would leave calls posted to this
        // thread undelivered.
        return QTest::qWaitFor([&] { return done; }, kStartBoundMs);
    }

    static QStringList Leftovers(const QString& folder)
    {
        // QDir leaves out names that begin with a dot unless Hidden is asked for, so a hidden
        // partial file would otherwise be missed.
        return QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden);
    }

    static QTemporaryDir* s_files;
    static TPythonServer* s_server;
};

QTemporaryDir* GeoLocationFetcherTest::s_files = nullptr;
TPythonServer* GeoLocationFetcherTest::s_server = nullptr;

}  // namespace

TEST(GeoLocation, TheDatabaseLivesInTheDataFolder)
{
    EXPECT_EQ(QFileInfo(GeoDatabaseFileName()).fileName(), "geolite2.mmdb");
    EXPECT_TRUE(GeoDatabaseFileName().contains("Marvendolix/Quellix/"));
}

// A file whose tree leads back into itself opens (its metadata is sound) but is
// never installed; the old database stays.
TEST(GeoLocation, InstallRefusesATreeWithACycle)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("geolite2.mmdb");
    const QString temp = dir.filePath("new.part");
    ASSERT_TRUE(WriteAll(target, OldDatabase()));
    TMMDBWriter w(24, 6);
    w.Insert(QStringLiteral("8.8.8.0"), 24, w.AddData(MMCountryRecord("US")));
    w.InsertRecord(QStringLiteral("2002::"), 16, 0);  // back to the root
    ASSERT_TRUE(WriteAll(temp, w.Build()));
    try {
        InstallGeoDatabase(temp, target);
        // Reached only when nothing was thrown. An exception of another type passes the catch
        // below and fails the test as well.
        ADD_FAILURE() << "installed";
    } catch (const EMMDBError& e) {
        EXPECT_STREQ(e.what(), "Search tree has a cycle");
    }
    EXPECT_EQ(ReadAll(target), OldDatabase());
    EXPECT_TRUE(QFileInfo::exists(temp)) << "the caller's to remove";

    // The same two paths with a sound database now succeed, so it was the content that was
    // refused.
    ASSERT_TRUE(WriteAll(temp, MMDBSampleDatabase()));
    InstallGeoDatabase(temp, target);
    EXPECT_EQ(CountryOf(target, "8.8.8.8"), "US");
}

TEST_F(GeoLocationFetcherTest, OnlyACompleteDatabaseReplacesTheOldOne)
{
    const struct {
        const char* name;
        // Null stands for a port on which nobody listens.
        const char* path;
        bool completed;
        const char* error;  // part of ErrorText
    } cases[] = {
        {"status 404", "/status/404", false, "404"},
        // An error page without end: the download ends at once, not after minutes.
        {"status 500 without end", "/endless/500", false, "HTTP status 500"},
        {"cut short", "/cut/good.mmdb", false, "transfer"},
        {"not a database", "/file/page.mmdb", false, "Cannot find metadata"},
        {"empty body", "/file/empty.mmdb", false, "empty"},
        // In the program's words, naming the host, not libcurl's.
        {"nobody listening", nullptr, false, "The server 127.0.0.1 could not be reached."},
        {"a database", "/file/good.mmdb", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString target = dir.filePath("data/geolite2.mmdb");
        ASSERT_TRUE(QDir().mkpath(dir.filePath("data")));
        ASSERT_TRUE(WriteAll(target, OldDatabase()));
        // A reader on the old file, as the connections list holds one, keeps
        // reading the old file whatever happens to the name.
        QFile held(target);
        ASSERT_TRUE(held.open(QIODevice::ReadOnly));
        TMMDBReader heldReader(held);

        // With no path the address uses a closed loopback port, so the connection itself fails
        // before there is any HTTP status.
        const QString url = c.path ? Url(c.path) : QStringLiteral("http://127.0.0.1:%1/x").arg(ClosedLoopbackPort());
        TGeoLocationFetcher fetcher(url, target);
        std::vector<int64_t> progress;
        ASSERT_TRUE(Run(fetcher, &progress)) << "the download did not end";
        EXPECT_EQ(fetcher.Completed(), c.completed);
        EXPECT_TRUE(fetcher.ErrorText().contains(QString::fromLatin1(c.error))) << fetcher.ErrorText().toStdString();
        // The text is empty exactly when the download completed, so a failure without a reason is
        // caught too.
        EXPECT_EQ(fetcher.ErrorText().isEmpty(), c.completed);
        // Partial files are looked for beside the target, after failures as well as after success.
        EXPECT_TRUE(Leftovers(dir.filePath("data")).isEmpty()) << Leftovers(dir.filePath("data")).join(' ').toStdString();
        if (c.completed) {
            EXPECT_EQ(ReadAll(target), MMDBSampleDatabase());
            EXPECT_EQ(CountryOf(target, "8.8.8.8"), "US");
            EXPECT_EQ(fetcher.BytesReceived(), MMDBSampleDatabase().size());
            // Stops here when no progress came, as back() on an empty vector is undefined. The
            // last progress call must have reported the full size.
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(progress.back(), MMDBSampleDatabase().size());
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
            // The mask drops the file type bits, leaving the permissions: read and write for the
            // owner alone.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "private, as everything in the data folder";
        } else {
            EXPECT_EQ(ReadAll(target), OldDatabase());
        }
        nlohmann::json data;
        // The name may lead to US by now, but the reader opened before the download must still say
        // CA.
        ASSERT_TRUE(heldReader.Lookup("8.8.8.8", data));
        EXPECT_EQ(data["country"]["iso_code"], "CA");
    }
}

TEST_F(GeoLocationFetcherTest, TheFirstDownloadMakesTheFolder)
{
    QTemporaryDir dir;
    // Neither new nor folder exists yet, so the fetcher has to make both levels.
    const QString target = dir.filePath("new/folder/geolite2.mmdb");
    TGeoLocationFetcher fetcher(Url("/file/good.mmdb"), target);
    ASSERT_TRUE(Run(fetcher)) << "the download did not end";
    EXPECT_TRUE(fetcher.Completed()) << fetcher.ErrorText().toStdString();
    EXPECT_TRUE(QFileInfo(target).isFile());
}

TEST_F(GeoLocationFetcherTest, DestroyingARunningDownloadCancelsIt)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("geolite2.mmdb");
    ASSERT_TRUE(WriteAll(target, OldDatabase()));
    // Declared outside the inner block because the callback refers to it and the check comes after
    // the fetcher is gone.
    bool ended = false;
    QElapsedTimer timer;
    {
        TGeoLocationFetcher fetcher(Url("/hang"), target);
        fetcher.OnTerminate = [&ended] { ended = true; };
        fetcher.Start();
        // Waits until the request has arrived, so the destructor meets a transfer under way and
        // not one still to begin.
        ASSERT_FALSE(s_server->WaitRequest("/hang").isEmpty()) << "no request";
        // Started last in the block, so the time measured is that of the destructor.
        timer.start();
    }
    // Ended by the owner, not by the download's own 30 s without a byte (how soon is a
    // figure for a benchmark).
    EXPECT_LT(timer.elapsed(), 30000) << "the end waited for the download's time-out";
    // Runs the event loop for a moment, so an end call still queued would be delivered and seen.
    QTest::qWait(100);
    EXPECT_FALSE(ended) << "nothing reaches the owner after it let go";
    EXPECT_EQ(ReadAll(target), OldDatabase());
    EXPECT_TRUE(Leftovers(dir.path()).isEmpty());
}

// Once the owner has asked the download to stop, nothing more reaches it: a progress
// call already on its way is dropped as the end is, and the old file stays.
TEST_F(GeoLocationFetcherTest, AfterTerminateNoProgressOrEndReachesTheOwner)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("geolite2.mmdb");
    ASSERT_TRUE(WriteAll(target, OldDatabase()));
    // This body has no end, so the download can stop only because it is told to.
    TGeoLocationFetcher fetcher(Url("/endless/200"), target);
    int progress = 0;
    bool ended = false;
    fetcher.OnProgress = [&](int64_t) {
        // The first sign of the body: the owner lets go at once.
        if (++progress == 1)
            fetcher.Terminate();
    };
    fetcher.OnTerminate = [&ended] { ended = true; };
    fetcher.Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress > 0; }, kStartBoundMs)) << "no progress of the body";
    // Once the download has ended, a late call can only be waiting in the event queue, which the
    // next line empties.
    fetcher.WaitFor();
    QTest::qWait(100);
    // The counter would stand at 2 if a second progress call had come through after Terminate.
    EXPECT_EQ(progress, 1);
    EXPECT_FALSE(ended);
    EXPECT_TRUE(fetcher.Cancelled());
    EXPECT_FALSE(fetcher.Completed());
    EXPECT_EQ(ReadAll(target), OldDatabase());
    EXPECT_TRUE(Leftovers(dir.path()).isEmpty());
}
