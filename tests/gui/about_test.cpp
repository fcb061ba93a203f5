// The About window's summary: read from a real usage database, each line translated
// before it is formatted, lines only for what was recorded, the box hidden on a
// fresh database; the version line reports its clicks.
#include "gui/about.h"

#include "core/settings.h"
#include "general/lang.h"
#include "gui/controls/svg_paint_box.h"
#include "gui/form_translation.h"
#include "gui/main_view.h"
#include "support/qt_print.h"
#include "support/usage_fixture.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <sqlite3.h>
#include "support/window_shots.h"
#include <gtest/gtest.h>

namespace quellix {
namespace {

using namespace quellix::test;

// Language and settings are shared by the whole process, so SetUp pins both before each test; the
// literal texts expected below hold only for English and MB. GoogleTest builds a new fixture
// object per test, so env is not shared between tests.
class AboutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Lang().SetLanguage(QStringLiteral("English"));
        Settings().VolumeUnit = 2;  // MB
    }
    // Runs even when a fatal ASSERT has ended a test early, so a test that switched to German
    // cannot change the texts the next one sees.
    void TearDown() override { Lang().SetLanguage(QStringLiteral("English")); }
    TUsageEnv env;
};

TEST_F(AboutTest, FreshDatabaseHidesTheSummary)
{
    TQuellixDB& db = env.NewDatabase();
    const TAboutStats stats = ReadAboutStats(db);
    EXPECT_FALSE(stats.HasUsage);
    EXPECT_EQ(AboutStatsText(stats), QString());
    TfmAbout about;
    about.SetStats(stats);
    // isVisible() is false for any child of a window not yet shown, so without show() the check
    // below would pass whatever SetStats did.
    about.show();
    EXPECT_FALSE(about.gbStats->isVisible());
}

TEST_F(AboutTest, SummaryFromTheDatabase)
{
    TQuellixDB& db = env.NewDatabase();
    const int64_t a = AddAdapter(db, QStringLiteral("eth0"));
    const int64_t u = AddUser(db, QStringLiteral("alice"));
    AddUsage(db, a, u, EncodeDate(2024, 5, 1), 10, 3 * 1048576, 1048576);
    AddUsage(db, a, u, EncodeDate(2024, 5, 10), 11, 1048576, 1048576);
    const TAboutStats stats = ReadAboutStats(db);
    EXPECT_TRUE(stats.HasUsage);
    // Both end days count: 1 to 10 May gives 10, although only two of those days have rows.
    EXPECT_EQ(stats.Days, 10);
    // -1 stands for no uptime recorded, which is why the text below has no uptime line.
    EXPECT_EQ(stats.UptimePercent, -1);
    // Entries are separated by a line holding a single space. Received 3 + 1 MB and sent 1 + 1 MB
    // give the 4.00, 2.00 and 6.00 MB expected here.
    EXPECT_EQ(AboutStatsText(stats).split(QStringLiteral("\n \n")),
              (QStringList{QString::fromUtf8("📈 Monitored 6.00 MB of network traffic over 10 days"),
                           QString::fromUtf8("▼ Downloaded: 4.00 MB  ▲ Uploaded: 2.00 MB")}));
    TfmAbout about;
    about.SetStats(stats);
    about.show();
    EXPECT_TRUE(about.gbStats->isVisible());
    EXPECT_EQ(about.lbStats->text(), AboutStatsText(stats));
}

// The summary reads the whole history; what that read left in the connection's cache
// is given back at once when the window has gone (the program's own services), and
// the figures stay the same.
TEST_F(AboutTest, WhatTheReadLeftIsGivenBack)
{
    TQuellixDB& db = env.NewDatabase();
    const int64_t a = AddAdapter(db, QStringLiteral("eth0"));
    const int64_t u = AddUser(db, QStringLiteral("alice"));
    {
        // One transaction around all 400 x 24 = 9600 rows spares a commit per insert. The block
        // ends before the measuring starts, so the lock is free again by then.
        TSQLiteLock lock(db);
        TSQLiteTransaction transaction(db);
        for (int day = 0; day < 400; ++day)
            for (int hour = 0; hour < 24; ++hour)
                AddUsage(db, a, u, EncodeDate(2023, 1, 1) + day, hour, 1000 + hour, 100);
        transaction.Commit();
    }
    // Bytes of page cache held by this connection at the moment; the final 0 asks SQLite not to
    // reset the high-water mark.
    const auto cacheUsed = [&] {
        int used = 0;
        int highwater = 0;
        TSQLiteLock lock(db);
        sqlite3_db_status(db.Handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highwater, 0);
        return used;
    };
    // Drops the pages the inserts left in the cache. Otherwise the baseline could already be high
    // and the read might not raise it.
    db.ReleaseMemory();
    const int before = cacheUsed();
    const TAboutStats stats = ReadAboutStats(db);
    EXPECT_EQ(stats.Days, 400);
    const int afterRead = cacheUsed();
    // Proves the read did fill the cache; without this the check after the release could pass with
    // nothing released.
    EXPECT_GT(afterRead, before);
    // The call is given no database and has to reach the open connection by itself; the drop
    // measured next shows that it was this one.
    TMainViewServices().ReleaseAboutMemory();
    EXPECT_LE(cacheUsed(), before);
    EXPECT_EQ(ReadAboutStats(db).Total, stats.Total);
}

TEST_F(AboutTest, LinesByWhatWasRecorded)
{
    TAboutStats base;
    base.HasUsage = true;
    base.Total = 3 * 1048576;
    base.DataIn = 2 * 1048576;
    base.DataOut = 1048576;
    base.Days = 3;
    struct Case {
        const char* what;
        int processes;
        bool speeds;
        double uptime;
        QStringList tail;  // the lines after the first
    };
    // A process count above zero puts the applications line in place of the downloaded and
    // uploaded one. An uptime of -1 adds no line, while 0 is a real value and is shown; 99.46 is
    // rounded to 99.5.
    const Case cases[] = {
        {"adapters only", 0, false, -1, {QString::fromUtf8("▼ Downloaded: 2.00 MB  ▲ Uploaded: 1.00 MB")}},
        {"applications", 7, false, -1, {QString::fromUtf8("💻 Tracked 7 applications")}},
        {"uptime", 0, false, 99.46,
         {QString::fromUtf8("▼ Downloaded: 2.00 MB  ▲ Uploaded: 1.00 MB"),
          QString::fromUtf8("🌐 Average connection uptime: 99.5%")}},
        {"zero uptime counts", 2, false, 0,
         {QString::fromUtf8("💻 Tracked 2 applications"), QString::fromUtf8("🌐 Average connection uptime: 0.0%")}},
    };
    for (const Case& c : cases) {
        TAboutStats s = base;
        s.ProcessCount = c.processes;
        s.HasSpeeds = c.speeds;
        s.UptimePercent = c.uptime;
        QStringList lines = AboutStatsText(s).split(QStringLiteral("\n \n"));
        ASSERT_FALSE(lines.isEmpty());
        // takeFirst also removes the line, so what remains can be compared with the tail as a
        // whole, which catches surplus lines too.
        EXPECT_EQ(lines.takeFirst(), QString::fromUtf8("📈 Monitored 3.00 MB of network traffic over 3 days"))
            << c.what;
        EXPECT_EQ(lines, c.tail) << c.what;
    }
    // A speed test line, in the rate format of the settings.
    TAboutStats s = base;
    s.HasSpeeds = true;
    s.MaxIn = 1250000;
    s.MaxOut = 125000;
    const QStringList lines = AboutStatsText(s).split(QStringLiteral("\n \n"));
    // Three lines: the total, downloaded and uploaded since no processes are set, and the speed
    // test last. The uptime left at its default must add none.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].startsWith(QString::fromUtf8("🚀 Best speed test: "))) << lines[2].toStdString();
}

TEST_F(AboutTest, LinesAreTranslatedBeforeFormatting)
{
    Lang().SetLanguage(QStringLiteral("German"));
    TAboutStats s;
    s.HasUsage = true;
    s.Days = 5;
    s.ProcessCount = 4;
    const QString pattern = Lang().Translate(QString::fromUtf8("💻 Tracked %d applications"));
    // Without a German entry Translate would give back the English text and the comparison below
    // would prove nothing.
    ASSERT_NE(pattern, QString::fromUtf8("💻 Tracked %d applications"));
    // The lookup key contains %d, so text formatted first, with the 4 already in it, would not be
    // found and would stay English. value(1) yields an empty string if the line is missing, where
    // an index would be out of range.
    EXPECT_EQ(AboutStatsText(s).split(QStringLiteral("\n \n")).value(1), QString(pattern).replace("%d", "4"));
}

TEST_F(AboutTest, VersionLineReportsClicks)
{
    TfmAbout about;
    int clicks = 0;
    about.OnVersionClick = [&] { ++clicks; };
    about.show();
    QTest::mouseClick(about.lbVersion, Qt::LeftButton);
    QTest::mouseClick(about.lbVersion, Qt::RightButton);
    // Two clicks were sent but one is counted: the right button must not report.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(about.lbVersion->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(AboutTest, CheckForUpdatesButtonReportsClicksInTheInterfaceLanguage)
{
    Lang().SetLanguage(QStringLiteral("German"));
    TfmAbout about;
    int clicks = 0;
    about.OnCheckUpdates = [&] { ++clicks; };
    TFormTranslator::TranslateForm(&about);
    about.show();
    EXPECT_EQ(about.btCheckUpdates->text(), Lang().Translate(QStringLiteral("Check for Updates")));
    EXPECT_NE(about.btCheckUpdates->text(), QStringLiteral("Check for Updates"));
    QTest::mouseClick(about.btCheckUpdates, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // Enter in the window does not start a check by accident.
    QTest::keyClick(&about, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
}

TEST_F(AboutTest, EscapeClosesTheWindow)
{
    // On the heap because closing the window frees it; the QPointer turns null when that happens.
    QPointer<TfmAbout> about = new TfmAbout;
    about->show();
    QTest::keyClick(about.data(), Qt::Key_A);
    EXPECT_TRUE(about->isVisible());
    QTest::keyClick(about.data(), Qt::Key_Escape);
    // Deferred deletes wait for an event loop, which the test does not run, so they are delivered
    // here by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(about.isNull());  // closed, and freed as when closed by its button
}

// A language switch while the window is open: the fixed texts by key, the version
// line and the summary composed anew.
TEST_F(AboutTest, ALanguageSwitchTranslatesTheOpenWindow)
{
    // The application version is global too; it is saved here and put back at the end.
    const QString version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("3.1.4"));
    TAboutStats stats;
    stats.HasUsage = true;
    stats.Total = 3 * 1048576;
    stats.Days = 3;
    stats.ProcessCount = 4;
    QPointer<TfmAbout> about = new TfmAbout;
    about->SetStats(stats);
    TFormTranslator::TranslateForm(about);
    about->show();
    EXPECT_EQ(about->lbStats->text(), AboutStatsText(stats));
    // English comes last to show that the texts are looked up by their original keys: a lookup by
    // the Japanese text on display would not find the way back.
    for (const char* language : {"German", "Japanese", "English"}) {
        Lang().SetLanguage(QString::fromLatin1(language));
        TranslateOpenForms();
        EXPECT_EQ(about->windowTitle(), Lang().Translate(QStringLiteral("About"))) << language;
        EXPECT_EQ(about->gbStats->title(), Lang().Translate(QStringLiteral("Since installation, Quellix has:")))
            << language;
        // The expected text is built anew in the current language, so the window must have kept
        // the figures from SetStats, not just the finished text.
        EXPECT_EQ(about->lbStats->text(), AboutStatsText(stats)) << language;
        EXPECT_EQ(about->lbVersion->text(),
                  QStringLiteral("Quellix %1 3.1.4").arg(Lang().Translate(QStringLiteral("Version"))))
            << language;
    }
    EXPECT_EQ(about->windowTitle(), QStringLiteral("About"));
    // This window is never closed, so the test frees it itself.
    delete about.data();
    QCoreApplication::setApplicationVersion(version);
}

TEST_F(AboutTest, RendersLogoVersionAndSummaryLightAndDark)
{
    TQuellixDB& db = env.NewDatabase();
    const int64_t a = AddAdapter(db, QStringLiteral("eth0"));
    AddUsage(db, a, AddUser(db, QStringLiteral("alice")), EncodeDate(2024, 5, 1), 10, 5 * 1048576, 1048576);
    for (bool dark : {false, true}) {
        // Set before the window is built and undone at the end of each pass, so each window is
        // created under its own look.
        test::ScopedLook look(dark);
        TfmAbout about;
        about.SetStats(ReadAboutStats(db));
        about.show();
        const QImage shot = test::Shot(about, dark ? QStringLiteral("about_dark") : QStringLiteral("about_light"));
        const QColor window = about.palette().color(QPalette::Window);
        // A spot near the bottom left corner, clear of content, shows that the background has the
        // palette's colour; the counts below measure against that colour.
        EXPECT_EQ(shot.pixelColor(3, shot.height() - 3), window) << dark;
        EXPECT_GT(test::PixelsUnlike(shot, about.imLogo->geometry(), window), 500) << "logo drawn, dark " << dark;
        EXPECT_GT(test::PixelsUnlike(shot, about.lbVersion->geometry(), window), 50) << dark;
        // geometry() is relative to the parent widget, and the label sits inside the group box, so
        // its position is mapped to the window that the shot covers.
        const QRect stats(about.lbStats->mapTo(&about, QPoint(0, 0)), about.lbStats->size());
        EXPECT_GT(test::PixelsUnlike(shot, stats, window), 200) << "summary text, dark " << dark;
        // Text in the window's text colour: light on dark, dark on light.
        int bright = 0;
        for (int y = stats.top(); y <= stats.bottom(); ++y)
            for (int x = stats.left(); x <= stats.right(); ++x)
                bright += shot.pixelColor(x, y).lightness() > 200 ? 1 : 0;
        // Checked for dark only: on a light look the background itself is bright and would satisfy
        // the count without any text.
        if (dark) {
            EXPECT_GT(bright, 20);
        }
    }
}

}  // namespace
}  // namespace quellix
