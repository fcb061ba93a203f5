// The connection monitor window and its day detail window on a real database file:
// the day rows and their texts, the stars, a reload that keeps the rows and one that
// rebuilds them, clearing with Cancel and OK, the exports by file name, the detail
// window's chart points and outage texts, Escape and Enter, a language switch while
// both are open, and the live monitor pinging a host in a network namespace of the
// test's own through an outage. QX_SAVE_IMAGES=<folder> keeps the pictures, light
// and dark.
#include "gui/uptime.h"

#include "core/db.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/lang.h"
#include "general/sqlite_db.h"
#include "gui/controls/qt_colors.h"
#include "gui/controls/usage_time_chart.h"
#include "gui/downtime.h"
#include "gui/form_translation.h"
#include "gui/program_tick.h"
#include "smarttree/core_options.h"
#include "smarttree/header.h"
#include "support/gauge_texts.h"
#include "support/netns.h"
#include "support/paint_counter.h"
#include "support/qt_print.h"
#include "support/scripted_ping.h"
#include "support/sqlite_helpers.h"
#include "support/wait_until.h"
#include "support/window_check.h"
#include "support/window_shots.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace quellix {
namespace {

using namespace quellix::test;

// The window's services over a test database and a test's own monitor switch, with
// answers given instead of boxes and the detail window looked at instead of run.
class TFakeServices : public TUptimeServices {
public:
    TFakeServices(TQuellixDB& db, TUptime& uptime) : m_db(db), m_uptime(uptime) {}
    TSQLiteDBEx& Db() override { return m_db; }
    TUptime& Monitor() override { return m_uptime; }
    TUptime* MonitorIfExists() override { return &m_uptime; }
    bool MonitoringSetting() override { return Setting; }
    void SetMonitoringSetting(bool enabled) override
    {
        Setting = enabled;
        m_uptime.SetEnabled(enabled);
    }
    bool ConfirmClear(const QString& text) override
    {
        Questions << text;
        return ClearAnswer;
    }
    bool ChooseExportFile(QString& fileName) override
    {
        if (ExportName.isEmpty())
            return false;
        fileName = ExportName;
        return true;
    }
    void ShowError(const QString& text) override { Errors << text; }
    TProgramTick& Tick() override { return Ticks; }
    void RunModal(QDialog& dialog) override
    {
        dialog.show();
        if (OnDetails)
            OnDetails(static_cast<TfmDowntime&>(dialog));
        ++DetailsShown;
    }

    bool Setting = false;
    bool ClearAnswer = false;
    QString ExportName;
    QStringList Questions;
    QStringList Errors;
    int DetailsShown = 0;
    std::function<void(TfmDowntime&)> OnDetails;
    // The program's tick as the test runs it.
    TProgramTick Ticks;

private:
    TQuellixDB& m_db;
    TUptime& m_uptime;
};

class UptimeWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("TZ", "UTC");
        tzset();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Lang().SetLanguage(QStringLiteral("English"));
        SetClockFixed(QDateTime(QDate(2024, 5, 7), QTime(15, 0, 0)));
        ASSERT_TRUE(dir_.isValid());
        db_ = std::make_unique<TQuellixDB>(dir_.filePath(QStringLiteral("usage.db3")));
        const TColorScheme scheme = ColorSchemes().value(DefaultColorScheme());
        Settings().BackColor = scheme.BackColor;
        Settings().TextColor = scheme.TextColor;
        Settings().RecvColor = scheme.RecvColor;
        Settings().SendColor = scheme.SendColor;
    }
    void TearDown() override
    {
        if (script_) {
            script_->Release();
            TPing::SetPlatformFactory({});
        }
        window_.reset();
        uptime_.reset();
        db_.reset();
        Lang().SetLanguage(QStringLiteral("English"));
        ResetClock();
    }

    // The window on a monitor of one target whose pings the script answers (the fake
    // sends nothing), a round only when the test wakes the monitor. What the script
    // holds is released at the end of the test.
    TfmUptime* OpenScripted(std::shared_ptr<TPingScript> script)
    {
        script_ = script;
        TPing::SetPlatformFactory([script] { return std::make_unique<TScriptedPing>(script); });
        TUptimeConfig config;
        TIPAddr target;
        EXPECT_TRUE(IPAddrFromStr(QStringLiteral("192.0.2.1"), target));
        config.Targets = {target};
        config.RoundMs = 3600 * 1000;
        return Open(config);
    }

    TfmUptime* Open(TUptimeConfig config = {})
    {
        if (!uptime_) {
            config.Db = db_.get();
            config.IsPrimary = [] { return true; };
            uptime_ = std::make_unique<TUptime>(config);
        }
        auto services = std::make_unique<TFakeServices>(*db_, *uptime_);
        services_ = services.get();
        window_ = std::make_unique<TfmUptime>(std::move(services));
        TFormTranslator::TranslateForm(window_.get());  // as shown by the program
        window_->show();
        QApplication::setActiveWindow(window_.get());
        QApplication::processEvents();
        return window_.get();
    }
    void Exec(const QString& sql)
    {
        TSQLiteLock lock(*db_);
        db_->Exec(sql);
    }
    // Yesterday (6 May): 40 ms and 12 ms hours, 95 s and 3725 s outages; 4 May: a
    // perfect day; 7 May (today): 150 ms, 29 s of downtime.
    void Fixture()
    {
        Exec(QStringLiteral("INSERT INTO UPTIME VALUES ('2024-05-06', 9, 40, 101, 2), ('2024-05-06', 14, 12, 36, 3), "
                            "('2024-05-04', 10, 3, 50, 10), ('2024-05-07', 8, 140, 300, 2)"));
        Exec(QStringLiteral("INSERT INTO DOWNTIME VALUES ('2024-05-06', '14:30:00', 3725), ('2024-05-06', '09:15:20', "
                            "95), ('2024-05-07', '07:00:00', 29)"));
    }
    QString Text(TfmUptime* w, int row, int column, TVSTTextType type = ttNormal)
    {
        PVirtualNode node = w->Tree()->GetFirst();
        for (int i = 0; i < row && node; ++i)
            node = w->Tree()->GetNext(node);
        const TUptimeItem* item = node ? w->ItemOf(node) : nullptr;
        return item ? w->CellText(*item, column, type) : QStringLiteral("<no row>");
    }
    void Shots(QWidget& w, const QString& name)
    {
        for (bool dark : {false, true}) {
            ScopedLook look(dark);
            QApplication::processEvents();
            Shot(w, QStringLiteral("%1-%2").arg(name, dark ? "dark" : "light"));
        }
    }

    QTemporaryDir dir_;
    std::unique_ptr<TQuellixDB> db_;
    std::unique_ptr<TUptime> uptime_;
    std::shared_ptr<TPingScript> script_;  // OpenScripted's
    TFakeServices* services_ = nullptr;
    std::unique_ptr<TfmUptime> window_;
};

TEST_F(UptimeWindow, DayRowsTextsAndStars)
{
    Fixture();
    TfmUptime* w = Open();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Connection Monitor"));
    ASSERT_EQ(w->Tree()->RootNodeCount(), 3u);
    struct Cell {
        int row, column;
        TVSTTextType type;
        const char* text;
    };
    const Cell cells[] = {
        {0, TfmUptime::colDate, ttNormal, "Today"},
        {0, TfmUptime::colDate, ttExportRaw, "2024-05-07"},
        {0, TfmUptime::colDowntime, ttNormal, "29s"},
        {0, TfmUptime::colBestPing, ttNormal, "140 ms"},
        {0, TfmUptime::colMeanPing, ttNormal, "150 ms"},
        {0, TfmUptime::colMeanPing, ttExportRaw, "150"},
        {0, TfmUptime::colRating, ttNormal, ""},
        {0, TfmUptime::colRating, ttExportDisplay, "\u2605\u2605"},
        {0, TfmUptime::colRating, ttExportRaw, "2"},
        {1, TfmUptime::colDate, ttNormal, "Yesterday"},
        {1, TfmUptime::colDowntime, ttNormal, "1h 3m"},
        {1, TfmUptime::colDowntime, ttExportRaw, "3820"},
        {1, TfmUptime::colBestPing, ttNormal, "12 ms"},
        {1, TfmUptime::colMeanPing, ttNormal, "27 ms"},  // 137 / 5 rounds
        {1, TfmUptime::colRating, ttExportRaw, "1"},
        {2, TfmUptime::colDate, ttExportRaw, "2024-05-04"},
        {2, TfmUptime::colDowntime, ttNormal, ""},  // no outage: empty, and 5 stars
        {2, TfmUptime::colDowntime, ttExportRaw, "0"},
        {2, TfmUptime::colRating, ttExportRaw, "5"},
        {2, TfmUptime::colRating, ttStatic, ""},
    };
    for (const Cell& c : cells)
        EXPECT_EQ(Text(w, c.row, c.column, c.type), QString::fromUtf8(c.text)) << c.row << "/" << c.column;
    EXPECT_EQ(Text(w, 2, TfmUptime::colDate, ttExportDisplay), Formatter().FormatDay(EncodeDate(2024, 5, 4), false));

    // Sorting goes by the values: the rating column puts the 1-star day first.
    w->Tree()->SortTree(TfmUptime::colRating, sdAscending);
    EXPECT_EQ(Text(w, 0, TfmUptime::colDate, ttExportRaw), QStringLiteral("2024-05-06"));
    EXPECT_EQ(Text(w, 2, TfmUptime::colDate, ttExportRaw), QStringLiteral("2024-05-04"));
    w->Tree()->SortTree(TfmUptime::colDate, sdDescending);

    // The stars: painted in the rating cell of the 5-star row, and only there.
    Shots(*w, QStringLiteral("uptime-fixture"));
    const QImage shot = Shot(*w, QStringLiteral("uptime-fixture-plain"));
    const QPoint origin = w->Tree()->viewport()->mapTo(w, QPoint(0, 0));
    const auto starPixels = [&](int row) {
        PVirtualNode node = w->Tree()->GetFirst();
        for (int i = 0; i < row; ++i)
            node = w->Tree()->GetNext(node);
        const QRect cell = w->Tree()->GetDisplayRect(node, TfmUptime::colRating, false).translated(origin);
        int gold = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 180 && c.green() > 120 && c.blue() < 100)
                    ++gold;
            }
        return gold;
    };
    EXPECT_GT(starPixels(2), starPixels(0));
    EXPECT_GT(starPixels(0), starPixels(1));
    EXPECT_GT(starPixels(1), 10);
}

TEST_F(UptimeWindow, AReloadOfTheSameDaysKeepsTheRowsANewDayRebuildsThem)
{
    Fixture();
    TfmUptime* w = Open();
    PVirtualNode first = w->Tree()->GetFirst();
    w->Tree()->SetSelected(first, true);
    w->Tree()->SetFocusedNode(first);
    const TUptimeItem* item = w->ItemOf(first);
    // A new round of today: same number of days.
    Exec(QStringLiteral("UPDATE UPTIME SET PING_TOTAL = PING_TOTAL + 10, PING_COUNT = PING_COUNT + 1 WHERE DAY = "
                        "'2024-05-07'"));
    w->LoadData();
    EXPECT_EQ(w->Tree()->GetFirst(), first);
    EXPECT_EQ(w->ItemOf(first), item);
    EXPECT_TRUE(w->Tree()->Selected(first));
    EXPECT_EQ(Text(w, 0, TfmUptime::colMeanPing), QStringLiteral("103 ms"));  // 310 / 3
    // The first round of a new day.
    Exec(QStringLiteral("INSERT INTO UPTIME VALUES ('2024-05-08', 0, 9, 9, 1)"));
    w->LoadData();
    ASSERT_EQ(w->Tree()->RootNodeCount(), 4u);
    EXPECT_EQ(Text(w, 0, TfmUptime::colDate, ttExportRaw), QStringLiteral("2024-05-08"));
    EXPECT_EQ(w->Tree()->SelectedCount(), 0u);
}

TEST_F(UptimeWindow, ClearingAsksFirstAndCancelChangesNothing)
{
    Fixture();
    TfmUptime* w = Open();
    EXPECT_TRUE(w->acClearLog->isEnabled());
    services_->ClearAnswer = false;
    w->acClearLog->trigger();
    ASSERT_EQ(services_->Questions.size(), 1);
    EXPECT_EQ(services_->Questions[0], QStringLiteral("Clear the connection uptime log?"));
    EXPECT_EQ(w->Tree()->RootNodeCount(), 3u);
    EXPECT_EQ(QueryText(*db_, QStringLiteral("SELECT COUNT(*) FROM DOWNTIME")), "3");

    services_->ClearAnswer = true;
    w->acClearLog->trigger();
    QApplication::processEvents();
    EXPECT_EQ(w->Tree()->RootNodeCount(), 0u);
    EXPECT_EQ(QueryText(*db_, QStringLiteral("SELECT COUNT(*) FROM UPTIME")), "0");
    EXPECT_EQ(QueryText(*db_, QStringLiteral("SELECT COUNT(*) FROM DOWNTIME")), "0");
    // Nothing left to clear or export.
    w->UpdateActions();
    EXPECT_FALSE(w->acClearLog->isEnabled());
    EXPECT_FALSE(w->acExportPingData->isEnabled());
    EXPECT_FALSE(w->acExportDowntimeData->isEnabled());
    EXPECT_TRUE(services_->Errors.isEmpty());
}

TEST_F(UptimeWindow, ExportsPickTheWriterByTheFileName)
{
    Fixture();
    TfmUptime* w = Open();
    struct Case {
        const char* name;
        bool pings;
        const char* begins;    // the file's first characters (after a byte-order mark)
        const char* contains;
    };
    const Case cases[] = {
        {"report.html", true, "<!DOCTYPE html>", "Best ping, ms"},
        {"report.HTM", false, "<!DOCTYPE html>", "3725"},
        {"pings.csv", true, "Connection Monitor", "2024-05-06,09:00:00,40,50"},
        {"outages.json", false, "{", "\"duration\""},
        {"outages.xml", false, "<?xml", "3725"},
        {"pings.txt", true, "Connection Monitor", "Best ping, ms"},
        {"pings.log", true, "Connection Monitor", "Average ping, ms"},
    };
    for (const Case& c : cases) {
        services_->ExportName = dir_.filePath(QString::fromLatin1(c.name));
        (c.pings ? w->acExportPingData : w->acExportDowntimeData)->trigger();
        QFile file(services_->ExportName);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        const QString text = QString::fromUtf8(file.readAll()).remove(QChar(0xFEFF));
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.begins), Qt::CaseInsensitive))
            << c.name << ": " << text.left(80).toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.contains))) << c.name << ": " << text.toStdString();
    }
    // Cancelled: nothing written.
    services_->ExportName.clear();
    w->acExportPingData->trigger();
    // A file that cannot be made is reported, not thrown past the handler.
    services_->ExportName = dir_.filePath(QStringLiteral("missing/pings.csv"));
    w->acExportPingData->trigger();
    QApplication::processEvents();
    ASSERT_EQ(services_->Errors.size(), 1);
    EXPECT_TRUE(services_->Errors[0].contains(QStringLiteral("missing/pings.csv"))) << services_->Errors[0].toStdString();
}

TEST_F(UptimeWindow, DetailWindowOfADay)
{
    Fixture();
    TfmUptime* w = Open();
    bool looked = false;
    services_->OnDetails = [&](TfmDowntime& d) {
        looked = true;
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Downtime"));
        EXPECT_EQ(d.Day(), EncodeDate(2024, 5, 6));
        EXPECT_TRUE(d.isModal() || d.parentWidget() == w);
        // Two hours with rounds: two points, the others missing rather than zero.
        const auto& points = d.Chart()->Points();
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[0].Received, 50u);  // 101 / 2
        EXPECT_EQ(points[0].Sent, 0u);
        EXPECT_EQ(points[0].Label, QLocale().toString(QTime(9, 0), QLocale::ShortFormat));
        EXPECT_EQ(points[1].Received, 12u);
        EXPECT_EQ(d.Chart()->Style(), tcsReceived);
        EXPECT_FALSE(d.Chart()->ShowStyleSwitch());
        EXPECT_EQ(d.Chart()->FormatValue(50), QStringLiteral("50 ms"));
        EXPECT_EQ(d.Chart()->GetReceivedCaption(), QStringLiteral("Average ping"));
        ASSERT_EQ(d.Items().size(), 2u);
        const TDowntimeItem& longer = *d.Items()[1];
        EXPECT_EQ(d.CellText(longer, TfmDowntime::colDuration, ttNormal), QStringLiteral("1h 2m"));
        EXPECT_EQ(d.CellText(longer, TfmDowntime::colDuration, ttExportRaw), QStringLiteral("3725"));
        EXPECT_EQ(d.CellText(longer, TfmDowntime::colTime, ttNormal),
                  QLocale().toString(QTime(14, 30), QLocale::ShortFormat));
        EXPECT_EQ(d.CellText(longer, TfmDowntime::colTime, ttExportDisplay),
                  QLocale().toString(QTime(14, 30), QLocale::ShortFormat));
        EXPECT_EQ(d.CellText(longer, TfmDowntime::colTime, ttExportRaw), QStringLiteral("2024-05-06 14:30:00"));
        EXPECT_EQ(d.CellText(longer, TfmDowntime::colTime, ttStatic), QString());
        TFormTranslator::TranslateForm(&d);
        QApplication::processEvents();
        Shots(d, QStringLiteral("downtime-fixture"));
        // A language switch while it is open.
        Lang().SetLanguage(QStringLiteral("German"));
        TranslateOpenForms();
        EXPECT_EQ(d.windowTitle(), Lang().Translate(QStringLiteral("Downtime")));
        EXPECT_NE(d.windowTitle(), QStringLiteral("Downtime"));
        EXPECT_EQ(d.Chart()->GetReceivedCaption(), Lang().Translate(QStringLiteral("Average ping")));
        EXPECT_EQ(d.Tree()->Header().Columns()[TfmDowntime::colDuration]->Text(),
                  Lang().Translate(QStringLiteral("Duration")));
        Shots(d, QStringLiteral("downtime-german"));
        Lang().SetLanguage(QStringLiteral("English"));
        TranslateOpenForms();
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Downtime"));
        // Escape closes it, also from the list (which takes every key pressed in it).
        QApplication::setActiveWindow(&d);
        d.Tree()->setFocus();
        QTest::keyClick(d.Tree(), Qt::Key_Escape);
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), QDialog::Rejected);
    };
    // Enter on the focused row opens it, as a double click or the menu's Details do.
    PVirtualNode yesterday = w->Tree()->GetNext(w->Tree()->GetFirst());
    w->Tree()->SetFocusedNode(yesterday);
    QApplication::processEvents();
    w->UpdateActions();
    EXPECT_TRUE(w->acDetails->isEnabled());
    w->Tree()->setFocus();
    QTest::keyClick(w->Tree(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(looked);
    EXPECT_EQ(services_->DetailsShown, 1);
    EXPECT_TRUE(services_->Errors.isEmpty()) << services_->Errors.join(QLatin1Char('\n')).toStdString();

    // A day without outages: the chart and an empty list.
    services_->OnDetails = [&](TfmDowntime& d) {
        EXPECT_EQ(d.Chart()->Points().size(), 1u);
        EXPECT_EQ(d.Tree()->RootNodeCount(), 0u);
    };
    w->ShowDetails(w->Tree()->GetLast());
    EXPECT_EQ(services_->DetailsShown, 2);
}

// A day whose every ping answered in under a millisecond (averages of 0 ms): the
// "Average ping" chart still draws its axis and zero line, not an empty box.
TEST_F(UptimeWindow, ADayOfPingsUnderAMillisecondDrawsItsAxis)
{
    Exec(QStringLiteral("INSERT INTO UPTIME VALUES ('2024-05-06', 9, 0, 0, 40), ('2024-05-06', 10, 0, 0, 360)"));
    TfmUptime* w = Open();
    bool looked = false;
    services_->OnDetails = [&](TfmDowntime& d) {
        looked = true;
        ASSERT_EQ(d.Chart()->Points().size(), 2u);
        EXPECT_EQ(d.Chart()->Points()[0].Received, 0u);
        d.Chart()->Render(d.Chart()->size(), 1);
        EXPECT_FALSE(d.Chart()->PlotRect().isEmpty());
        ASSERT_FALSE(d.Chart()->GridLines().isEmpty());
        EXPECT_EQ(d.Chart()->GridLines()[0].Text, QStringLiteral("1 ms"));
        Shots(d, QStringLiteral("downtime-under-a-millisecond"));
    };
    w->ShowDetails(w->Tree()->GetFirst());
    EXPECT_TRUE(looked);
}

TEST_F(UptimeWindow, LanguageSwitchWhileOpenAndEscapeCloses)
{
    Fixture();
    TfmUptime* w = Open();
    Lang().SetLanguage(QStringLiteral("German"));
    TranslateOpenForms();
    EXPECT_EQ(w->windowTitle(), Lang().Translate(QStringLiteral("Connection Monitor")));
    EXPECT_NE(w->windowTitle(), QStringLiteral("Connection Monitor"));
    EXPECT_EQ(w->EnableBox()->text(), Lang().Translate(QStringLiteral("Internet connection monitoring")));
    EXPECT_EQ(w->acExportDowntimeData->text(), Lang().Translate(QStringLiteral("Export Downtime Data")));
    EXPECT_EQ(w->Tree()->Header().Columns()[TfmUptime::colBestPing]->Text(),
              Lang().Translate(QStringLiteral("Best ping")));
    EXPECT_EQ(Text(w, 1, TfmUptime::colBestPing), QStringLiteral("12 ") + Lang().Translate(QStringLiteral("ms")));
    Shots(*w, QStringLiteral("uptime-german"));
    Lang().SetLanguage(QStringLiteral("English"));
    TranslateOpenForms();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Connection Monitor"));
    EXPECT_EQ(w->acDetails->text(), QStringLiteral("Details"));

    w->Tree()->setFocus();
    QTest::keyClick(w->Tree(), Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}

// Before the monitor has logged a day the list says what will appear there, in the
// interface's language, drawn in the middle of the empty list.
TEST_F(UptimeWindow, AnEmptyLogSaysThatNoOutagesWereRecorded)
{
    TfmUptime* w = Open();
    ASSERT_EQ(w->Tree()->RootNodeCount(), 0u);
    EXPECT_EQ(w->Tree()->EmptyListMessage(), QStringLiteral("No outages recorded"));
    Shots(*w, QStringLiteral("uptime-empty"));
    const QImage shot = Shot(*w, QStringLiteral("uptime-empty-plain"));
    EXPECT_EQ(WrongEmptyListMessage(shot, *w->Tree(), *w, QStringLiteral("No outages recorded")), QStringList());
    const QWidget* viewport = w->Tree()->viewport();
    // A band across the middle of the list, in the picture's device pixels.
    const QRect band(viewport->mapTo(w, QPoint(0, viewport->height() / 2 - 10)), QSize(viewport->width(), 20));
    const auto middle = [&](const QImage& shot) {
        const qreal ratio = shot.devicePixelRatio();
        return QRect((QPointF(band.topLeft()) * ratio).toPoint(), (QSizeF(band.size()) * ratio).toSize());
    };
    // Grey, yet readable: 4.5:1 at least against the list's background in both looks.
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        QApplication::processEvents();
        const QImage image = Shot(*w, QStringLiteral("uptime-empty-contrast-%1").arg(dark ? "dark" : "light"));
        EXPECT_GE(InkContrast(image, middle(image)), 4.5) << (dark ? "dark" : "light");
        const QColor grey = ResolveTreeColor(clGrayText, viewport->palette());
        EXPECT_EQ(grey.red(), grey.green());
        EXPECT_EQ(grey.green(), grey.blue());
    }
    Lang().SetLanguage(QStringLiteral("German"));
    TranslateOpenForms();
    EXPECT_EQ(w->Tree()->EmptyListMessage(), QStringLiteral("Keine Ausfälle aufgezeichnet"));
    const QImage german = Shot(*w, QStringLiteral("uptime-empty-german"));
    EXPECT_EQ(WrongEmptyListMessage(german, *w->Tree(), *w, QStringLiteral("Keine Ausfälle aufgezeichnet")),
              QStringList());
}

TEST_F(UptimeWindow, StatusPanelStates)
{
    TfmUptime* w = Open();
    const QColor back = ToQColor(Settings().BackColor);
    const auto panel = [&] {
        QImage image(w->StatusPanel()->size(), QImage::Format_ARGB32);
        image.fill(back);
        QPainter p(&image);
        w->PaintStatus(p, image.size());
        return image;
    };
    // Off: only the rounded box, nothing inside it.
    EXPECT_FALSE(w->EnableBox()->isChecked());
    const QImage off = panel();
    EXPECT_EQ(PixelsUnlike(off, off.rect().adjusted(12, 12, -12, -12), back), 0);
    // On, before the first round (the monitor waits as a copy that does not record):
    // the online icon and no text.
    TUptimeConfig config;
    config.Db = db_.get();
    config.IsPrimary = [] { return false; };
    config.NotPrimaryWaitMs = 50;
    w->close();
    window_.reset();
    uptime_ = std::make_unique<TUptime>(config);
    w = Open();
    w->EnableBox()->click();
    EXPECT_TRUE(services_->Setting);
    ASSERT_TRUE(uptime_->Enabled());
    const QImage waiting = panel();
    const int side = std::min(waiting.width(), waiting.height());
    EXPECT_GT(PixelsUnlike(waiting, QRect(10, 10, side - 20, side - 20), back), 100);
    EXPECT_EQ(PixelsUnlike(waiting, QRect(side + 12, 12, waiting.width() - side - 24, waiting.height() - 24), back), 0);
    Shots(*w, QStringLiteral("uptime-waiting"));
    w->EnableBox()->click();
    EXPECT_FALSE(services_->Setting);
    EXPECT_FALSE(uptime_->Enabled());
    // Switched on elsewhere (the settings window) while open: the box follows the
    // settings' signal at once, without switching anything itself.
    services_->Setting = true;
    Settings().Changes().Notify(TSettingsScope::Everything);
    EXPECT_TRUE(w->EnableBox()->isChecked());
    EXPECT_FALSE(uptime_->Enabled());
    // A change that concerns the graph windows only leaves it be.
    services_->Setting = false;
    Settings().Changes().Notify(TSettingsScope::GraphWindows);
    EXPECT_TRUE(w->EnableBox()->isChecked());
    Settings().Changes().Notify(TSettingsScope::Everything);
    EXPECT_FALSE(w->EnableBox()->isChecked());
}

// Pixels inside rect within a little of `colour`.
int PixelsLike(const QImage& image, const QRect& rect, const QColor& colour)
{
    const QRect r = rect.intersected(image.rect());
    return r.width() * r.height() - PixelsUnlike(image, r, colour);
}

// The status panel's two lines as its rules place them: in the window's font and the
// settings' text colour, at the left of the upper and lower halves of the room right
// of the icon's square, inside the 10 pixel margin; the upper line upper, the lower
// one the count that painted shows when it begins with count (the second it shows is
// the clock's).
QList<TTextRule> StatusRules(TfmUptime& w, const QString& upper, const TDrawnTexts& painted, const char* count)
{
    const QSize size = w.StatusPanel()->size();
    const int m = 10;
    const int side = std::min(size.width(), size.height());
    const QRect room(m + side, m, size.width() - 2 * m - side, size.height() - 2 * m);
    const QRect top(room.left(), room.top(), room.width(), room.height() / 2);
    const QRect bottom(room.left(), top.bottom() + 1, room.width(), room.height() - top.height());
    const QString shown = painted.value(1).Text;
    const QString lower = shown.startsWith(QLatin1String(count)) ? shown : QString::fromLatin1(count) + "?";
    const QColor ink = ToQColor(Settings().TextColor);
    return {{QStringLiteral("upper line"), upper, w.font(), LineBoxLeftCentred(w.font(), upper, top), ink},
            {QStringLiteral("lower line"), lower, w.font(), LineBoxLeftCentred(w.font(), lower, bottom), ink}};
}

// An open window whose panel counts nothing yet does not wake by itself: its panel
// is painted again when the monitor tells of a round, the silent round that goes
// offline included (it writes nothing), and what it paints then is that round's
// news. (Once it counts, it is painted each second as well: the next test.)
TEST_F(UptimeWindow, ThePanelFollowsTheMonitorsNewsAndSleepsBetween)
{
    auto script = std::make_shared<TPingScript>();
    script->HoldAt = 0;  // the first ping waits for the test (set before the monitor runs)
    TfmUptime* w = OpenScripted(script);
    TPaintCounter paints;
    w->StatusPanel()->installEventFilter(&paints);
    const QColor text = ToQColor(Settings().TextColor);
    const QColor back = ToQColor(Settings().BackColor);
    const QColor green(0x2e, 0x9d, 0x57);
    const QColor red(0xd1, 0x34, 0x38);
    // The panel as the window paints it, with its icon box and the upper text line.
    struct TPanel {
        QImage Image;
        QRect Icon;
        QRect Upper;
        TDrawnTexts Texts;  // as the picture's paint drew them
    };
    const auto panel = [&] {
        TPanel p;
        p.Image = w->StatusPanel()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        p.Texts = w->StatusTexts();
        const qreal ratio = p.Image.devicePixelRatio();
        const QSize size = w->StatusPanel()->size();
        const int side = std::min(size.width(), size.height());
        const auto device = [&](const QRect& r) {
            return QRect((QPointF(r.topLeft()) * ratio).toPoint(), (QSizeF(r.size()) * ratio).toSize());
        };
        p.Icon = device(QRect(10, 10, side - 20, side - 20));
        p.Upper = device(QRect(10 + side, 10, size.width() - 20 - side, (size.height() - 20) / 2));
        return p;
    };
    // Waits for the monitor's rounds without running the window's events.
    const auto rounds = [&](int n) {
        return WaitUntil([&] { return uptime_->Monitor()->Rounds() >= n; }, kStartBoundMs, 1);
    };

    // Switched on: the switch is news, painted; the first ping waits for the test.
    w->EnableBox()->click();
    ASSERT_TRUE(uptime_->Enabled());
    ASSERT_TRUE(script->Hold(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.paints > 0; }, kStartBoundMs)) << "the switch was not painted";
    const TPanel waiting = panel();
    EXPECT_GT(PixelsLike(waiting.Image, waiting.Icon, green), 100);
    EXPECT_EQ(PixelsLike(waiting.Image, waiting.Upper, text), 0);

    // Nothing to tell: nothing painted, however long the window is left alone, and
    // the program's tick paints nothing while nothing counts.
    int painted = paints.paints;
    QTest::qWait(1500);
    EXPECT_EQ(paints.paints, painted) << "the window woke by itself";
    EXPECT_TRUE(w->FollowsTheTick());
    for (int i = 1; i <= 3; ++i) {
        services_->Ticks.Ran(ClockNowUtcMSecs() + 1000);
        QApplication::processEvents();
    }
    EXPECT_EQ(paints.paints, painted) << "a tick painted a panel that counts nothing";

    // An answered round: painted once its news is run, and it shows the round.
    script->Script({23});
    script->Release();
    ASSERT_TRUE(rounds(1));
    EXPECT_EQ(paints.paints, painted) << "painted before the news was run";
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.paints > painted; }, kStartBoundMs))
        << "the answered round was not painted";
    ASSERT_EQ(uptime_->Monitor()->State(), usUp);
    const TPanel online = panel();
    EXPECT_GT(PixelsLike(online.Image, online.Icon, green), 100);
    EXPECT_EQ(WrongDrawnTexts(online.Image, online.Texts,
                              StatusRules(*w, QStringLiteral("Online: Ping 23 ms"), online.Texts, "Uptime: ")),
              QStringList())
        << "the ping's line and the count";
    Shots(*w, QStringLiteral("uptime-news-online"));

    // A silent round writes no row, yet the panel follows it offline.
    painted = paints.paints;
    uptime_->Monitor()->Wake().SetEvent();  // past the script: no answer
    ASSERT_TRUE(rounds(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.paints > painted; }, kStartBoundMs))
        << "the silent round was not painted";
    ASSERT_EQ(uptime_->Monitor()->State(), usDown);
    const TPanel offline = panel();
    EXPECT_GT(PixelsLike(offline.Image, offline.Icon, red), 100);
    EXPECT_EQ(PixelsLike(offline.Image, offline.Icon, green), 0);
    EXPECT_EQ(WrongDrawnTexts(offline.Image, offline.Texts,
                              StatusRules(*w, QStringLiteral("Offline"), offline.Texts, "Downtime: ")),
              QStringList());
    EXPECT_NE(offline.Image, online.Image);
    Shots(*w, QStringLiteral("uptime-news-offline"));

    // Switched off elsewhere (the program pauses monitoring): the switch is news too,
    // and the panel is the empty box again.
    painted = paints.paints;
    uptime_->SetEnabled(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.paints > painted; }, kStartBoundMs))
        << "the switch off was not painted";
    const TPanel off = panel();
    EXPECT_EQ(PixelsUnlike(off.Image, off.Icon.united(off.Upper), back), 0);
    EXPECT_TRUE(services_->Errors.isEmpty()) << services_->Errors.join(QLatin1Char('\n')).toStdString();
}

// While the window is shown and the monitor counts an uptime or a downtime, each of
// the program's ticks paints the panel again, and each tick shows the next second:
// though the ticks run up to 300 ms early or late around their due moments, whatever
// the count's phase against them (a count that turns its seconds right on the due
// moments, one that starts while a tick is overdue), through an uptime, a cut (the
// downtime counts from the last answer) and a return. Only while shown: a hidden or
// minimised window does not listen to the tick, and a tick while nothing counts paints
// nothing. The clock is the test's and stands still between the steps.
TEST_F(UptimeWindow, TheStatusCountsSecondBySecondOnTheTickWhileShownOnly)
{
    auto script = std::make_shared<TPingScript>();
    TfmUptime* w = OpenScripted(script);
    TProgramTick& ticks = services_->Ticks;
    EXPECT_TRUE(w->FollowsTheTick());
    EXPECT_EQ(ticks.Listeners().Count(), 1);

    // What each paint of the panel showed, read as it paints.
    struct TPaintLog : QObject {
        TfmUptime* Window = nullptr;
        QStringList Shown;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                Shown << Window->StatusLines().value(1);
            return false;
        }
    } log;
    log.Window = w;
    w->StatusPanel()->installEventFilter(&log);

    // The tick's schedule: due each second from 15:00:01 (the clock stands at 15:00).
    const int64_t t0 = ClockNowUtcMSecs();
    int64_t due = t0 + 1000;
    int64_t ranAt = t0;
    const auto clockAt = [](int64_t ms) { SetClockFixed(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)); };
    // Runs the next tick `jitter` ms off its due moment; what it painted (none: nothing).
    const auto tick = [&](int64_t jitter) -> std::optional<QString> {
        ranAt = due + jitter;
        clockAt(ranAt);
        due += 1000;
        const qsizetype before = log.Shown.size();
        ticks.Ran(due);
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
        if (log.Shown.size() == before)
            return std::nullopt;
        return log.Shown.last();
    };
    // The seconds a panel line shows ("Downtime: 5s" is 5); -1 for another line.
    const auto seconds = [](const QString& line, const char* label) {
        const QString prefix = Lang().Translate(QString::fromLatin1(label)) + QStringLiteral(": ");
        for (int s = 0; line.startsWith(prefix) && s < 3600; ++s)
            if (line == prefix + Formatter().FormatDuration(s))
                return s;
        return -1;
    };
    // A round of the monitor at `at`, answered or not; the second its news painted.
    const auto round = [&](int64_t at, bool answered, const char* label) {
        clockAt(at);
        if (answered)
            script->Script({23});
        const int rounds = uptime_->Monitor() ? uptime_->Monitor()->Rounds() : 0;
        const qsizetype before = log.Shown.size();
        if (uptime_->Monitor())
            uptime_->Monitor()->Wake().SetEvent();
        else
            w->EnableBox()->click();  // the first round runs at once
        EXPECT_TRUE(QTest::qWaitFor([&] { return uptime_->Monitor() && uptime_->Monitor()->Rounds() > rounds; },
                                    kStartBoundMs))
            << "the round did not run";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return log.Shown.size() > before && seconds(log.Shown.last(), label) >= 0; }, kStartBoundMs))
            << "no news painted";
        return seconds(log.Shown.last(), label);
    };
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("jitter seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> within(-300, 300);
    // Up to 300 ms off: the extremes by turns first, then at random.
    int tickNumber = 0;
    const auto jitter = [&]() -> int64_t {
        ++tickNumber;
        return tickNumber % 10 < 4 ? (tickNumber % 2 ? 300 : -300) : within(random);
    };
    // Each tick after the news shows the next second: the first the one the news
    // painted or the one after it, each later one the one after the last.
    const auto countOnTicks = [&](int firstShown, const char* label, int n) {
        std::vector<int> shown = {firstShown};
        for (int i = 0; i < n; ++i) {
            const std::optional<QString> painted = tick(jitter());
            EXPECT_TRUE(painted) << "tick " << i << " painted nothing";
            shown.push_back(painted ? seconds(*painted, label) : -1);
        }
        std::string seen;
        for (const int s : shown)
            seen += std::to_string(s) + " ";
        SCOPED_TRACE(std::string(label) + " shown: " + seen);
        EXPECT_GE(shown[0], 0);
        EXPECT_TRUE(shown[1] == shown[0] || shown[1] == shown[0] + 1);
        for (size_t i = 2; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], shown[i - 1] + 1) << "tick " << i - 1;
        return shown.back();
    };

    // Monitoring off: the tick paints nothing.
    EXPECT_FALSE(tick(0)) << "painted while nothing counts";
    // Online from 15:00:02.000 sharp, the due moment of the next tick, which runs late:
    // the count turns its seconds right on the tick's due moments.
    const int online = round(t0 + 2000, true, "Uptime");
    ASSERT_EQ(uptime_->Monitor()->State(), usUp);
    EXPECT_EQ(online, 0);
    tickNumber = 0;  // the next runs 300 ms late
    int last = countOnTicks(online, "Uptime", 8);
    // An answer between two ticks (the outage to come counts from it); the uptime runs on.
    const int64_t lastAnswer = ranAt + 137;
    const int answered = round(lastAnswer, true, "Uptime");
    EXPECT_TRUE(answered == last || answered == last + 1) << last << " then " << answered;
    last = countOnTicks(answered, "Uptime", 2);

    // The cut: offline since that answer, the downtime counted from it (the news
    // before the next tick runs, 300 ms early at most).
    const int cut = round(std::min(ranAt + 450, due - 301), false, "Downtime");
    ASSERT_EQ(uptime_->Monitor()->State(), usDown);
    EXPECT_EQ(uptime_->Monitor()->StateTime(), FromQDateTime(QDateTime::fromMSecsSinceEpoch(lastAnswer, Qt::UTC)));
    EXPECT_GE(cut, 1);
    last = countOnTicks(cut, "Downtime", 10);
    // Three ticks more, each looked at (light and dark).
    for (int i = 1; i <= 3; ++i) {
        const std::optional<QString> painted = tick(jitter());
        ASSERT_TRUE(painted);
        EXPECT_EQ(seconds(*painted, "Downtime"), ++last);
        Shots(*w, QStringLiteral("uptime-counting-%1").arg(i));
    }

    // Hidden or minimised: not listening, nothing painted; shown again: counting on.
    w->hide();
    EXPECT_FALSE(w->FollowsTheTick());
    EXPECT_EQ(ticks.Listeners().Count(), 0);
    EXPECT_FALSE(tick(jitter()));
    qsizetype before = log.Shown.size();
    w->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Shown.size() > before; }, kStartBoundMs)) << "not painted when shown";
    EXPECT_TRUE(w->FollowsTheTick());
    last = countOnTicks(seconds(log.Shown.last(), "Downtime"), "Downtime", 3);
    w->showMinimized();
    QApplication::processEvents();
    EXPECT_FALSE(w->FollowsTheTick());
    EXPECT_EQ(ticks.Listeners().Count(), 0);
    w->showNormal();
    QApplication::processEvents();
    EXPECT_TRUE(w->FollowsTheTick());
    EXPECT_EQ(ticks.Listeners().Count(), 1);

    // A language switch while it counts: the next second is said in the new language.
    Lang().SetLanguage(QStringLiteral("German"));
    TranslateOpenForms();
    const std::optional<QString> german = tick(jitter());
    ASSERT_TRUE(german);
    EXPECT_TRUE(german->startsWith(QStringLiteral("Ausfallzeit: "))) << german->toStdString();
    EXPECT_EQ(w->StatusLines().value(0), QStringLiteral("Offline"));
    Shots(*w, QStringLiteral("uptime-counting-german"));
    Lang().SetLanguage(QStringLiteral("English"));
    TranslateOpenForms();
    last = countOnTicks(seconds(*tick(jitter()), "Downtime"), "Downtime", 3);

    // The return, 1 ms past the due moment of a tick that runs late: the uptime counts
    // from 0 again, each second once.
    const int64_t back = due + 1;
    tickNumber = 0;  // the next runs 300 ms late
    const int returned = round(back, true, "Uptime");
    ASSERT_EQ(uptime_->Monitor()->State(), usUp);
    EXPECT_EQ(returned, 0);
    countOnTicks(returned, "Uptime", 10);

    // Switched off: the panel counts nothing, and the tick paints nothing.
    before = log.Shown.size();
    w->EnableBox()->click();
    ASSERT_FALSE(uptime_->Enabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.Shown.size() > before; }, kStartBoundMs))
        << "the switch off was not painted";
    EXPECT_TRUE(w->StatusLines().isEmpty());
    EXPECT_FALSE(tick(jitter()));
    EXPECT_TRUE(services_->Errors.isEmpty()) << services_->Errors.join(QLatin1Char('\n')).toStdString();
}

// A tick repaints the count's text only, yet what the window holds on screen (its
// backing store) is the panel as a whole repaint draws it: also when the text grows
// ("59s" to "1m 0s") and when it shrinks ("59m 59s" to "1h 0m").
TEST_F(UptimeWindow, ATicksRepaintOfTheCountLeavesTheWholePanelRight)
{
    auto script = std::make_shared<TPingScript>();
    TfmUptime* w = OpenScripted(script);
    const int64_t t0 = ClockNowUtcMSecs();
    const auto clockAt = [](int64_t ms) { SetClockFixed(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC)); };
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    // The panel as the window holds it, against the panel drawn whole now.
    const auto onScreenIsWhole = [&] {
        const QRect panel(w->StatusPanel()->mapTo(w, QPoint(0, 0)), w->StatusPanel()->size());
        const QImage held = screen->grabWindow(w->winId(), panel.x(), panel.y(), panel.width(), panel.height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
        const QImage whole = w->StatusPanel()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        if (held.size() != whole.size())
            return false;
        int unlike = 0;
        for (int y = 0; y < held.height(); ++y)
            for (int x = 0; x < held.width(); ++x) {
                const QColor a = held.pixelColor(x, y);
                const QColor b = whole.pixelColor(x, y);
                const int off = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                std::abs(a.blue() - b.blue());
                unlike += off > 12;
            }
        return unlike == 0;
    };
    const auto round = [&](int64_t at, bool answered) {
        clockAt(at);
        if (answered)
            script->Script({23});
        const int rounds = uptime_->Monitor() ? uptime_->Monitor()->Rounds() : 0;
        if (uptime_->Monitor())
            uptime_->Monitor()->Wake().SetEvent();
        else
            w->EnableBox()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return uptime_->Monitor() && uptime_->Monitor()->Rounds() > rounds; },
                                    kStartBoundMs))
            << "the round did not run";
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return uptime_->Monitor()->State() == (answered ? usUp : usDown); }, kStartBoundMs))
            << "the round's state not set";
        // Its news repaints the whole panel.
        ASSERT_TRUE(QTest::qWaitFor([&] { return onScreenIsWhole(); }, kStartBoundMs)) << "the news not painted";
    };
    // Ticks on time from `from` on; the count's text each showed.
    const auto ticks = [&](int64_t from, int n) {
        QStringList shown;
        for (int i = 0; i < n; ++i) {
            clockAt(from + 1000 * i);
            services_->Ticks.Ran(from + 1000 * (i + 1));
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
            shown << w->StatusLines().value(1);
            EXPECT_TRUE(onScreenIsWhole()) << "after " << shown.last().toStdString();
        }
        return shown;
    };
    const auto downtime = [](int seconds) {
        return QStringLiteral("Downtime: ") + Formatter().FormatDuration(seconds);
    };

    // Down for 57.4 s when the cut is noticed; the ticks due on whole seconds of the
    // clock, the count's seconds turning at .4 of them.
    round(t0 + 400, true);
    round(t0 + 57800, false);
    QStringList shown = ticks(t0 + 58000, 5);
    EXPECT_TRUE(shown.contains(downtime(59)) && shown.contains(downtime(60))) << shown.join(", ").toStdString();
    // Back, then down for almost an hour.
    round(t0 + 63400, true);
    round(t0 + 63400 + 3597400, false);
    shown = ticks(t0 + 63400 + 3597600, 5);
    EXPECT_TRUE(shown.contains(downtime(3599)) && shown.contains(downtime(3600))) << shown.join(", ").toStdString();
    EXPECT_TRUE(services_->Errors.isEmpty()) << services_->Errors.join(QLatin1Char('\n')).toStdString();
}

// The monitor pings a host in a namespace of the test's own: online, then the host's
// link goes down (offline), then up again, which stores the outage; the list follows
// each write.
TEST_F(UptimeWindow, LiveMonitorThroughAnOutage)
{
    QX_SKIP_WITHOUT_NETNS();
    ResetClock();  // the monitor's days and durations are the real ones here
    TNetnsLab lab;
    const TNetnsLab::TLink link = lab.AddLink(QStringLiteral("10.78.46"), true);
    ASSERT_TRUE(link.Ok()) << lab.Error().toStdString();
    TUptimeConfig config;
    TIPAddr host;
    ASSERT_TRUE(IPAddrFromStr(QStringLiteral("10.78.46.2"), host));
    config.Targets = {host};
    config.RoundMs = 400;
    config.PingTimeoutMs = 300;
    config.Db = db_.get();
    config.IsPrimary = [] { return true; };
    uptime_ = std::make_unique<TUptime>(config);
    // Made on a thread inside namespace A: the pinger's socket is A's.
    ASSERT_TRUE(lab.RunIn(link.A, [&] { uptime_->SetEnabled(true); }));
    TfmUptime* w = Open();
    services_->Setting = true;
    w->EnableBox()->setChecked(true);
    const auto panelText = [&] {
        // What the panel's two lines say, read back from the monitor as it paints them.
        const TUptimeMonitor* m = uptime_->Monitor();
        return m ? m->State() : uint8_t(255);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelText() == usUp && w->Tree()->RootNodeCount() == 1; }, kStartBoundMs))
        << "the monitor is not online with one day listed";
    EXPECT_GE(uptime_->Monitor()->LastPing(), 0);
    EXPECT_LT(uptime_->Monitor()->LastPing(), 300);
    EXPECT_EQ(Text(w, 0, TfmUptime::colDate), QStringLiteral("Today"));
    EXPECT_EQ(Text(w, 0, TfmUptime::colDowntime), QString());
    // The uptime counts on for a few rounds before the picture.
    const int roundsOnline = uptime_->Monitor()->Rounds();
    ASSERT_TRUE(QTest::qWaitFor([&] { return uptime_->Monitor()->Rounds() >= roundsOnline + 3; }, kStartBoundMs))
        << "the monitor's rounds stopped at " << uptime_->Monitor()->Rounds();
    Shots(*w, QStringLiteral("uptime-live-online"));

    ASSERT_TRUE(lab.SetLinkUp(link.B, link.Veth.Name2, false)) << lab.Error().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelText() == usDown; }, kStartBoundMs))
        << "the monitor did not go offline";
    QTest::qWait(2200);  // the outage's length, which the list must show
    Shots(*w, QStringLiteral("uptime-live-offline"));
    ASSERT_TRUE(lab.SetLinkUp(link.B, link.Veth.Name2, true)) << lab.Error().toStdString();
    ASSERT_TRUE(lab.WaitOperational(link.B, link.Veth.Name2, true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Text(w, 0, TfmUptime::colDowntime).isEmpty(); }, kStartBoundMs))
        << "the outage was not listed";
    // The round's rows are told before its state is set: on a busy machine the list
    // may show the outage a moment before the monitor reads up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return panelText() == usUp; }, kStartBoundMs))
        << "the monitor did not read online again";
    const int seconds = Text(w, 0, TfmUptime::colDowntime, ttExportRaw).toInt();
    EXPECT_GE(seconds, 2);
    EXPECT_LT(seconds, 30);
    Shots(*w, QStringLiteral("uptime-live-after"));
    // The day's details from the live rows.
    services_->OnDetails = [&](TfmDowntime& d) {
        EXPECT_EQ(d.Chart()->Points().size(), 1u);
        ASSERT_EQ(d.Items().size(), 1u);
        EXPECT_EQ(d.Items()[0]->Duration, seconds);
        Shots(d, QStringLiteral("downtime-live"));
    };
    w->ShowDetails(w->Tree()->GetFirst());
    EXPECT_EQ(services_->DetailsShown, 1);
    window_.reset();
    uptime_->SetEnabled(false);
}

}  // namespace
}  // namespace quellix
