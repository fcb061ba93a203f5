// The usage report window on a generated year (every hour of 2024 and this
// morning, two adapters, two users) with fake services: each page's rows and
// "Total" row, the drill-down in the frame, the filters and the caption, the
// General panes and their timer, export, backup, and a restore that asks first
// (No leaves the database alone), refuses a file that is no usage database and
// restarts after a good one without writing its settings over it; export and
// backup errors that name the file; a failing handler's error box shown only after
// the handler returned; typed dates in the Custom page's field; the window centred
// each time it opens; a language switch while it is open, by key.
// Every page in a light and a dark palette: legible texts, controls in place, lists
// and charts where they belong.
#include "gui/usage_report.h"

#include "core/formatter.h"
#include "core/colors.h"
#include "core/db.h"
#include "core/peer_sync.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "core/dialogs.h"
#include "core/display_services.h"
#include "gui/common_tree.h"
#include "gui/controls/labeled_edit.h"
#include "gui/controls/usage_chart_base.h"
#include "gui/form_translation.h"
#include "gui/gui_services.h"
#include "gui/pass_prompt.h"
#include "gui/process_usage_frame.h"
#include "gui/controls/qt_colors.h"
#include "gui/usage_frame.h"
#include "smarttree/columns.h"
#include "smarttree/header.h"
#include "support/modal.h"
#include "support/qt_print.h"
#include "support/sqlite_helpers.h"
#include "support/usage_fixture.h"
#include "support/window_check.h"
#include "support/window_shots.h"

#include <QAction>
#include <QLabel>
#include <QComboBox>
#include <QApplication>
#include <QDateEdit>
#include <QDeadlineTimer>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QFile>
#include <QFontMetrics>
#include <QLocale>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPixmapCache>
#include <QPalette>
#include <QRegion>
#include <QPointer>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <arpa/inet.h>

namespace quellix {
namespace {

using test::TUsageEnv;

const QString kKeptNote = QStringLiteral(
    "Only the usage history and the settings of units, colours, graph, peak hours, week and month start, networks "
    "and quota come from the backup; every other setting keeps this computer's value.");

class TFakeServices : public TUsageReportServices {
public:
    struct TLog {
        int Saves = 0;
        int Restarts = 0;
        QStringList Infos;
        QStringList Errors;
        QString File;  // what the file dialog answers; empty: cancelled
        QString Suggested;  // the name the file dialog was opened with
        bool Password = true;
        bool Answer = true;  // to a question
        QStringList Questions;
        bool SaveFails = false;
        int ActiveSources = 2;
        uint64_t ResetIn = 0;
        uint64_t ResetOut = 0;
        QStringList ResetQuestions;
        QStringList ResetScopes;
        QStringList Resets;
        QStringList Opened;
        QStringList Searched;
        int Releases = 0;
        uint64_t SessionIn = 5 << 20;
        uint64_t SessionOut = 1 << 20;
        bool InMemory = false;  // the registry can tell what a save would book
        TUsageTotals Unsaved;
        QList<TUsageFilter> UnsavedAsked;
    };
    explicit TFakeServices(TLog& log) : m_log(log) { }
    void SaveToDB() override
    {
        ++m_log.Saves;
        if (m_log.SaveFails)
            throw ESQLiteException(QStringLiteral("disk I/O error"));
    }
    bool UnsavedUsage(const TUsageFilter& filter, TUsageTotals& totals) override
    {
        m_log.UnsavedAsked << filter;
        totals = m_log.Unsaved;
        return m_log.InMemory;
    }
    void GetRunningTotals(TUsageTotals& totals) override
    {
        totals = {};
        totals.DataIn = m_log.SessionIn;
        totals.DataOut = m_log.SessionOut;
    }
    std::vector<TAdapterChoice> Adapters() override
    {
        return {
            {QStringLiteral("eth0"), QStringLiteral("Wired")}, {QStringLiteral("wlan0"), QStringLiteral("Wireless")}};
    }
    bool CheckPassword() override { return m_log.Password; }
    bool ChooseFile(QString& fileName, const QString&, const QString&, bool) override
    {
        if (m_log.File.isEmpty())
            return false;
        m_log.Suggested = fileName;
        fileName = m_log.File;
        return true;
    }
    bool Confirm(const QString& text) override
    {
        m_log.Questions << text;
        return m_log.Answer;
    }
    void ShowInfo(const QString& text) override { m_log.Infos << text; }
    void ShowError(const QString& text) override { m_log.Errors << text; }
    void Restart() override { ++m_log.Restarts; }
    int ActiveSourceCount() override { return m_log.ActiveSources; }
    bool AskReset(QWidget*, const QString& userCaption, bool amounts, const TResetScope& scope, uint64_t& dataIn,
                  uint64_t& dataOut) override
    {
        m_log.ResetQuestions << userCaption + (amounts ? QStringLiteral(" with amounts") : QString());
        m_log.ResetScopes << QStringLiteral("%1 adapters from %2, %3 days%4")
                                 .arg(scope.Adapters)
                                 .arg(ToQDate(scope.FirstDay).toString(Qt::ISODate))
                                 .arg(scope.Days)
                                 .arg(scope.AdapterFiltered ? QStringLiteral(", one shown") : QString());
        dataIn = m_log.ResetIn;
        dataOut = m_log.ResetOut;
        return m_log.Answer;
    }
    void ResetUsage(const QString& user, uint64_t dataIn, uint64_t dataOut) override
    {
        m_log.Resets << QStringLiteral("%1:%2:%3").arg(user).arg(dataIn).arg(dataOut);
        Database().ResetUsage(user, {});
    }
    void OpenFileLocation(const QString& fileName) override { m_log.Opened << fileName; }
    void SearchWeb(const QString& text) override { m_log.Searched << text; }
    void ReleaseMemory() override { ++m_log.Releases; }

private:
    TLog& m_log;
};

void Generate(TQuellixDB& db)
{
    test::AddAdapter(db, QStringLiteral("eth0"));
    test::AddAdapter(db, QStringLiteral("wlan0"));
    test::AddUser(db, QStringLiteral("alice"));
    test::AddUser(db, QStringLiteral("bob"));
    // A working pattern: more in the evening, less at night, a busier wireless.
    test::ExecSql(db,
        QStringLiteral(
            "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT)\n"
            "WITH RECURSIVE D(N, DAY) AS (SELECT 0, '2024-01-01' UNION ALL SELECT N + 1, date(DAY, '+1 day') FROM D "
            "WHERE N < 366),\n"
            "H(HOUR) AS (SELECT 0 UNION ALL SELECT HOUR + 1 FROM H WHERE HOUR < 23)\n"
            "SELECT A.ID, U.ID, D.DAY, H.HOUR,\n"
            "(20 + (H.HOUR * 7 + D.N * 13) % 90) * 1048576 * A.ID / U.ID,\n"
            "(3 + (H.HOUR * 5 + D.N * 11) % 20) * 1048576 * A.ID / U.ID\n"
            "FROM D CROSS JOIN H CROSS JOIN ADAPTER AS A CROSS JOIN USER AS U\n"
            "WHERE D.DAY < '2025-01-01' OR H.HOUR <= 9"));
}

class UsageReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::SetLocalClock(2025, 1, 1, 9, 30);
        db_ = &env_.NewDatabase();
        Generate(*db_);
        Settings().Load();  // every key's default: colours, units
        Settings().WeekStartsOn = 1;
        Settings().MonthStartsOn = 1;
        Settings().ShowUsageChart = true;
        Settings().GeneralLeftPane = gpToday;
        Settings().GeneralRightPane = gpSince;
        Settings().CustomDateFrom = EncodeDate(2024, 12, 1);
        Settings().CustomDateTo = EncodeDate(2024, 12, 24);
        window_ = new TfmUsageReport(std::make_unique<TFakeServices>(log_));
        window_->resize(800, 600);
    }
    void TearDown() override { delete window_.data(); }

    static PVirtualNode Top(TfmUsageFrame* frame, int i) { return frame->Row(i); }

    TUsageEnv env_;
    TQuellixDB* db_ = nullptr;
    TFakeServices::TLog log_;
    QPointer<TfmUsageReport> window_;
};

TEST_F(UsageReport, EveryPageListsItsPeriodsNewestFirstWithTheTotalLast)
{
    struct Case {
        TfmUsageReport::TPage page;
        int rows;
        const char* first;
    } cases[] = {
        {TfmUsageReport::tsPerDay, 367, "Today"},
        {TfmUsageReport::tsPerWeek, 53, "Dec 30, 2024 - Jan 05, 2025"},
        {TfmUsageReport::tsPerMonth, 13, "Jan 2025"},
        {TfmUsageReport::tsPerYear, 2, "2025"},
        {TfmUsageReport::tsCustom, 24, "12/24/24"},
    };
    TUsageTotals all;
    db_->GetUsage(all, 0, Date(), {hsIgnoreHour, {}, {}});
    for (const Case& c : cases) {
        window_->SetPage(c.page);
        TfmUsageFrame* frame = window_->Frame(c.page);
        ASSERT_EQ(frame->RowCount(), c.rows + 1) << c.first;
        EXPECT_EQ(frame->CellText(frame->Row(0), 0), QString::fromUtf8(c.first));
        const TTreeUsageItem* total = frame->GetItem(frame->Row(c.rows));
        ASSERT_TRUE(total && total->IsTotal);
        EXPECT_EQ(frame->CellText(frame->Row(c.rows), 0), QStringLiteral("Total"));
        int64_t in = 0;
        for (int i = 0; i < c.rows; ++i)
            in += frame->GetItem(frame->Row(i))->Usage.DataIn;
        EXPECT_EQ(total->Usage.DataIn, in) << c.first;
        if (c.page != TfmUsageReport::tsCustom) {
            EXPECT_EQ(in, all.DataIn) << c.first;
        }
    }
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Usage Report for All Users Combined"));
}

TEST_F(UsageReport, MonthOpensIntoDaysAndHoursAndCollapsingAsksAgain)
{
    window_->SetPage(TfmUsageReport::tsPerMonth);
    TfmUsageFrame* frame = window_->Frame(TfmUsageReport::tsPerMonth);
    PVirtualNode june = Top(frame, 7);  // Jan 2025, Dec, Nov, ... June
    ASSERT_EQ(frame->CellText(june, 0), QStringLiteral("Jun 2024"));
    frame->ExpandRow(june);
    ASSERT_EQ(frame->RowCount(june), 30);
    EXPECT_EQ(frame->CellText(frame->Row(0, june), 0), QStringLiteral("6/30/24"));
    PVirtualNode first = frame->Row(29, june);
    frame->ExpandRow(first);
    ASSERT_EQ(frame->RowCount(first), 24);
    EXPECT_EQ(frame->CellText(frame->Row(0, first), 0), QStringLiteral("11:00 PM - 11:59 PM"));
    EXPECT_EQ(frame->RowCount(frame->Row(0, first)), 0);

    // A late hour taken off by another change: the next opening shows it.
    frame->CollapseRow(first);
    EXPECT_EQ(frame->RowCount(first), 0);
    test::ExecSql(*db_, QStringLiteral("DELETE FROM USAGE WHERE DAY = '2024-06-01' AND HOUR = 23"));
    frame->ExpandRow(first);
    EXPECT_EQ(frame->RowCount(first), 23);
    // The totals row opens into nothing.
    PVirtualNode total = frame->TotalNode();
    frame->ExpandRow(total);
    EXPECT_EQ(frame->RowCount(total), 0);
}

TEST_F(UsageReport, FiltersCaptionAndAnEmptyFill)
{
    window_->SetPage(TfmUsageReport::tsPerYear);
    TfmUsageFrame* frame = window_->Frame(TfmUsageReport::tsPerYear);
    const int64_t allIn = frame->GetItem(frame->TotalNode())->Usage.DataIn;
    window_->SelectAdapter(QStringLiteral("wlan0"));
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Usage Report for All Users Combined [Wireless]"));
    const int64_t wlanIn = frame->GetItem(frame->TotalNode())->Usage.DataIn;
    EXPECT_EQ(wlanIn * 3, allIn * 2);  // wireless counts twice the wired
    window_->SelectUser(QStringLiteral("alice"));
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Usage Report for alice [Wireless]"));
    window_->SelectAdapter({});
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Usage Report for alice"));
    window_->SetHourFilter(hsOffPeakHour);
    EXPECT_EQ(window_->GetFilter().Status, hsOffPeakHour);
    window_->SelectUser(QStringLiteral("nobody"));
    ASSERT_EQ(frame->RowCount(), 1);
    EXPECT_EQ(frame->CellText(frame->Row(0), 0), QStringLiteral("Total"));
    EXPECT_EQ(frame->GetItem(frame->TotalNode())->Usage.Total(), 0);

    // An inverted custom range: only the "Total" row.
    window_->SetPage(TfmUsageReport::tsCustom);
    window_->SetCustomRange(EncodeDate(2024, 5, 2), EncodeDate(2024, 5, 1));
    EXPECT_EQ(window_->Frame(TfmUsageReport::tsCustom)->RowCount(), 1);
}

TEST_F(UsageReport, GeneralPanesAndTheirTimer)
{
    ASSERT_EQ(window_->Page(), TfmUsageReport::tsGeneral);
    EXPECT_EQ(window_->PaneLabel(true, 0)->text(), QStringLiteral("Today \u25BC"));
    EXPECT_EQ(window_->PaneLabel(false, 0)->text(), QStringLiteral("Since \u25BC"));
    EXPECT_EQ(window_->PaneLabel(false, 1)->text(), QStringLiteral("1/1/24"));
    EXPECT_TRUE(window_->PaneLabel(true, 2)->text().startsWith(QStringLiteral("\u25BC ")));
    EXPECT_TRUE(window_->PaneLabel(true, 3)->text().startsWith(QStringLiteral("\u25B2 ")));
    EXPECT_FALSE(window_->ExportAction()->isEnabled());
    EXPECT_FALSE(window_->ShowChartAction()->isEnabled());
    EXPECT_FALSE(window_->ResetAction()->isEnabled());

    const int saves = log_.Saves;
    QMetaObject::invokeMethod(window_->GeneralTimer(), "timeout");
    EXPECT_EQ(log_.Saves, saves + 1);  // the minute so far first, then the panes
    window_->SetPage(TfmUsageReport::tsPerDay);
    const int onList = log_.Saves;
    QMetaObject::invokeMethod(window_->GeneralTimer(), "timeout");
    EXPECT_EQ(log_.Saves, onList);  // only the General page refreshes itself

    // A failing refresh is shown once, not every two seconds, until it works again.
    window_->SetPage(TfmUsageReport::tsGeneral);
    log_.SaveFails = true;
    QMetaObject::invokeMethod(window_->GeneralTimer(), "timeout");
    QMetaObject::invokeMethod(window_->GeneralTimer(), "timeout");
    QApplication::processEvents();  // the box comes after the timer's handler
    EXPECT_EQ(log_.Errors, QStringList{QStringLiteral("disk I/O error")});
    log_.SaveFails = false;

    window_->ChoosePaneKind(false, gpSession);
    EXPECT_EQ(Settings().GeneralRightPane, gpSession);
    window_->SetPage(TfmUsageReport::tsGeneral);
    EXPECT_EQ(window_->PaneLabel(false, 0)->text(), QStringLiteral("Current session \u25BC"));
    EXPECT_TRUE(window_->PaneLabel(false, 1)->text().isEmpty());
    EXPECT_EQ(window_->PaneLabel(false, 2)->text(), QStringLiteral("\u25BC 5.0 MB"));
}

// The two-second refresh adds what the registry has not saved yet to the stored
// figures instead of saving it first; every other refresh saves, and so does the
// timer's when the registry cannot tell or a pane has nothing stored yet.
TEST_F(UsageReport, TheGeneralRefreshAddsTheUnsavedCountsInsteadOfSaving)
{
    ASSERT_EQ(window_->Page(), TfmUsageReport::tsGeneral);
    const auto shown = [](uint64_t in, uint64_t out) {
        return QStringList{Formatter().FormatVolume(in, QStringLiteral("\u25BC")),
                           Formatter().FormatVolume(out, QStringLiteral("\u25B2")), Formatter().FormatVolume(in + out)};
    };
    const auto figures = [this](bool left) {
        return QStringList{window_->PaneLabel(left, 2)->text(), window_->PaneLabel(left, 3)->text(),
                           window_->PaneLabel(left, 4)->text()};
    };
    const TPaneUsage today = PaneUsage(*db_, Settings(), gpToday, {});
    const TPaneUsage since = PaneUsage(*db_, Settings(), gpSince, {});
    ASSERT_GT(today.DataIn, 0);
    EXPECT_EQ(figures(true), shown(today.DataIn, today.DataOut));

    log_.InMemory = true;
    log_.Unsaved.DataIn = 300ll << 20;
    log_.Unsaved.DataOut = 70ll << 20;
    const int saves = log_.Saves;
    QMetaObject::invokeMethod(window_->GeneralTimer(), "timeout");
    EXPECT_EQ(log_.Saves, saves);
    EXPECT_EQ(figures(true), shown(today.DataIn + (300ll << 20), today.DataOut + (70ll << 20)));
    EXPECT_EQ(figures(false), shown(since.DataIn + (300ll << 20), since.DataOut + (70ll << 20)));
    EXPECT_EQ(window_->PaneLabel(false, 1)->text(), since.SubCaption);
    ASSERT_FALSE(log_.UnsavedAsked.isEmpty());
    EXPECT_TRUE(log_.UnsavedAsked.back().Adapter.isEmpty());

    // The window's filter is the one asked for.
    window_->SelectAdapter(QStringLiteral("wlan0"));
    const int afterChoice = log_.Saves;
    EXPECT_GT(afterChoice, saves);  // a choice saves first, as ever
    QMetaObject::invokeMethod(window_->GeneralTimer(), "timeout");
    EXPECT_EQ(log_.Saves, afterChoice);
    EXPECT_EQ(log_.UnsavedAsked.back().Adapter, QStringLiteral("wlan0"));

    // A pane with nothing stored says "no data" until a save: the refresh saves first.
    test::ExecSql(*db_, QStringLiteral("DELETE FROM USAGE WHERE ADAPTER_ID = (SELECT ID FROM ADAPTER WHERE NAME = "
                                       "'wlan0')"));
    QMetaObject::invokeMethod(window_->GeneralTimer(), "timeout");
    EXPECT_EQ(log_.Saves, afterChoice + 1);

    // Where the registry cannot tell, the refresh saves first.
    log_.InMemory = false;
    QMetaObject::invokeMethod(window_->GeneralTimer(), "timeout");
    EXPECT_EQ(log_.Saves, afterChoice + 2);
}

// Every paint event the report's widgets receive, as the window area it covers.
class TPaintLog : public QObject {
public:
    explicit TPaintLog(QWidget& window) : m_window(window) { QApplication::instance()->installEventFilter(this); }
    ~TPaintLog() override { QApplication::instance()->removeEventFilter(this); }

    QList<QRect> Painted;
    QList<const QWidget*> Widgets;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && (widget == &m_window || m_window.isAncestorOf(widget))) {
            Painted << static_cast<QPaintEvent*>(event)->rect().translated(widget->mapTo(&m_window, QPoint(0, 0)));
            Widgets << widget;
        }
        return false;
    }

private:
    QWidget& m_window;
};

// The two-second refresh of the General page repaints the figures whose text
// changed and nothing else: no other cell, and not the page around them, whose
// large fills would wake the painter's helper threads every time.
TEST_F(UsageReport, TheGeneralRefreshRepaintsOnlyTheFiguresThatChanged)
{
    window_->ChoosePaneKind(false, gpSession);
    window_->SetPage(TfmUsageReport::tsGeneral);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    const auto tick = [this] {
        QMetaObject::invokeMethod(window_->GeneralTimer(), "timeout");
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        QApplication::sendPostedEvents();
        QApplication::processEvents();
    };
    tick();  // what the first showing still had to lay out and paint

    struct Case {
        const char* Name;
        uint64_t AddIn;
        uint64_t AddOut;
        std::vector<int> Changed;  // rows of the right (session) pane
    };
    const Case cases[] = {
        {"nothing changed", 0, 0, {}},
        {"less than the last digit", 1000, 0, {}},
        {"received", 3 << 20, 0, {2, 4}},
        {"sent", 0, 2 << 20, {3, 4}},
        {"both, by much", 7ull << 30, 1ull << 30, {2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QStringList before;
        for (int row = 1; row < 5; ++row)
            before << window_->PaneLabel(true, row)->text() << window_->PaneLabel(false, row)->text();
        log_.SessionIn += c.AddIn;
        log_.SessionOut += c.AddOut;
        TPaintLog paints(*window_);
        tick();
        QRegion cells;
        for (int row : c.Changed) {
            QLabel* cell = window_->PaneLabel(false, row);
            cells += QRect(cell->mapTo(window_.data(), QPoint(0, 0)), cell->size());
            EXPECT_TRUE(paints.Widgets.contains(cell)) << row << " was not painted";
        }
        for (const QRect& rect : paints.Painted)
            EXPECT_TRUE(cells.contains(rect) && (cells & rect) == QRegion(rect))
                << "painted " << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
        if (c.Changed.empty()) {
            EXPECT_TRUE(paints.Painted.isEmpty());
        }
        // The left pane (today, from the fixed clock's history) stays as it was.
        for (int row = 1; row < 5; ++row)
            EXPECT_EQ(window_->PaneLabel(true, row)->text(), before[(row - 1) * 2]);
    }
}

// A failing handler's box comes from the event loop after the handler has
// returned, never as a modal loop inside the timer's or the tab bar's signal.
TEST_F(UsageReport, OnlyTheGeneralPageWakesItselfUp)
{
    ASSERT_EQ(window_->Page(), TfmUsageReport::tsGeneral);
    EXPECT_TRUE(window_->GeneralTimer()->isActive());
    for (TfmUsageReport::TPage page : {TfmUsageReport::tsPerDay, TfmUsageReport::tsPerWeek,
                                       TfmUsageReport::tsPerMonth, TfmUsageReport::tsPerYear,
                                       TfmUsageReport::tsCustom}) {
        window_->SetPage(page);
        EXPECT_FALSE(window_->GeneralTimer()->isActive()) << page;
    }
    window_->SetPage(TfmUsageReport::tsGeneral);
    EXPECT_TRUE(window_->GeneralTimer()->isActive());
    EXPECT_EQ(window_->GeneralTimer()->interval(), 2000);
}

TEST_F(UsageReport, AFirstOpenOnALongHistorySaysItIsCountingAndFillsItself)
{
    // The fixture's year counts as a long history here, as years would in the program.
    struct Case {
        TfmUsageReport::TPage page;
        std::function<QString(TfmUsageReport&)> figure;
    } cases[] = {
        {TfmUsageReport::tsGeneral, [](TfmUsageReport& w) { return w.PaneLabel(false, 4)->text(); }},
        {TfmUsageReport::tsPerMonth,
         [](TfmUsageReport& w) {
             return QString::number(w.Frame(TfmUsageReport::tsPerMonth)->RowCount());
         }},
    };
    for (const Case& c : cases) {
        Settings().ShowUsageChart = false;
        {
            TfmUsageReport kept(std::make_unique<TFakeServices>(log_));
            kept.SetPage(c.page);
            const QString expected = c.figure(kept);
            db_->SetUsageSumsInPlaceLimits(92, 100);
            db_->DropUsageSums();
            delete window_.data();
            window_ = new TfmUsageReport(std::make_unique<TFakeServices>(log_));
            if (c.page != window_->Page()) {
                // The window's first fill (the General page's) set a worker summing,
                // which may be done by now; with the sums dropped again the page's
                // own first fill has to count, however fast that worker was.
                db_->DropUsageSums();
                window_->SetPage(c.page);
            }
            EXPECT_TRUE(window_->Counting()) << c.page;
            EXPECT_TRUE(window_->windowTitle().endsWith(QStringLiteral("Counting the usage history\u2026")))
                << window_->windowTitle().toStdString();
            QDeadlineTimer deadline(60000);
            while (window_->Counting() && !deadline.hasExpired())
                QTest::qWait(10);
            EXPECT_FALSE(window_->Counting()) << c.page << ": still counting after a minute";
            EXPECT_FALSE(window_->windowTitle().contains(QStringLiteral("Counting"))) << c.page;
            EXPECT_EQ(c.figure(*window_), expected) << c.page;
            EXPECT_FALSE(db_->BuildingUsageSums());
        }
        db_->SetUsageSumsInPlaceLimits(92, 100000);
    }
}

TEST_F(UsageReport, AFailingHandlerShowsItsErrorAfterItReturns)
{
    ASSERT_EQ(window_->Page(), TfmUsageReport::tsGeneral);
    log_.SaveFails = true;
    QMetaObject::invokeMethod(window_->GeneralTimer(), "timeout");  // runs the handler now
    EXPECT_TRUE(log_.Errors.isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(log_.Errors, QStringList{QStringLiteral("disk I/O error")});

    window_->SetPage(TfmUsageReport::tsPerDay);  // the page change refreshes and fails
    EXPECT_EQ(log_.Errors.size(), 1);
    QApplication::processEvents();
    EXPECT_EQ(log_.Errors.size(), 2);

    // Closed before the queued box runs: nothing is shown for a window that is gone.
    log_.Errors.clear();
    window_->SetPage(TfmUsageReport::tsGeneral);
    delete window_.data();
    QApplication::processEvents();
    EXPECT_TRUE(log_.Errors.isEmpty());
    log_.SaveFails = false;
}

TEST_F(UsageReport, ExportWritesTheListInMachineOrScreenFormat)
{
    window_->SetPage(TfmUsageReport::tsPerYear);
    log_.File = env_.Path(QStringLiteral("years.csv"));
    window_->Export();
    QFile csv(log_.File);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    TfmUsageFrame* frame = window_->Frame(TfmUsageReport::tsPerYear);
    const TTreeUsageItem* year = frame->GetItem(frame->Row(1));
    EXPECT_TRUE(text.contains(QString::number(year->Usage.DataIn))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("2024")));

    log_.File = env_.Path(QStringLiteral("years.txt"));
    window_->Export();
    QFile txt(log_.File);
    ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(txt.readAll()).contains(frame->CellText(frame->Row(1), 1)));
}

// An opened day's hour rows carry their day in every format, in the field the day rows
// use, and the save dialog opens on a dated name in the documents folder.
TEST_F(UsageReport, ExportedHourRowsCarryTheirDayInEveryFormat)
{
    window_->SetPage(TfmUsageReport::tsPerMonth);
    TfmUsageFrame* frame = window_->Frame(TfmUsageReport::tsPerMonth);
    PVirtualNode june = Top(frame, 7);
    frame->ExpandRow(june);
    PVirtualNode first = frame->Row(29, june);  // 6/1/24
    frame->ExpandRow(first);
    ASSERT_EQ(frame->CellText(frame->Row(0, first), 0), QStringLiteral("11:00 PM - 11:59 PM"));
    struct Case {
        const char* extension;
        const char* hour;  // the 23:00 row's date text as the file writes it
        const char* day;
    } cases[] = {
        {".txt", "6/1/24 11:00 PM - 11:59 PM", "6/1/24"},
        {".html", "6/1/24 11:00 PM - 11:59 PM", "6/1/24"},
        {".csv", "2024-06-01 23:00 - 23:59", "2024-06-01"},
        {".xml", "2024-06-01 23:00 - 23:59", "2024-06-01"},
        {".json", "\"2024-06-01 23:00 - 23:59\"", "\"2024-06-01\""},
    };
    for (const Case& c : cases) {
        log_.File = env_.Path(QStringLiteral("months") + QLatin1String(c.extension));
        window_->Export();
        QFile file(log_.File);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.extension;
        const QString text = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(text.contains(QLatin1String(c.hour))) << c.extension << "\n" << text.left(3000).toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.day))) << c.extension;
        // No hour row without its day.
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[\">\\n,]\\s*(23:00|11:00 PM)"))))
            << c.extension;
    }
    // The screen keeps the short form under its day.
    EXPECT_EQ(frame->CellText(frame->Row(0, first), 0), QStringLiteral("11:00 PM - 11:59 PM"));

    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!QFileInfo(documents).isDir())
        documents = QDir::homePath();
    EXPECT_EQ(log_.Suggested, QDir(documents).filePath(QStringLiteral("Usage Report Per Month 2025-01-01.txt")));
}

TEST(SuggestedSavePath, ANameThatCannotLeaveItsFolder)
{
    const QString path = SuggestedSavePath(QStringLiteral("../x/y:z"), QStringLiteral(".csv"), QDate(2026, 12, 14));
    EXPECT_TRUE(path.endsWith(QStringLiteral("/-x-y-z 2026-12-14.csv"))) << path.toStdString();
    EXPECT_FALSE(QFileInfo(path).fileName().startsWith(QLatin1Char('.')));
}

// Every figure fits its column, the totals of years in a fixed small unit included
// (the bold total row the widest).
TEST_F(UsageReport, AmountColumnsFitTheirFigures)
{
    Settings().VolumeUnit = 2;  // MB with two decimals: "2,569,123.45 MB"
    Settings().Hidden.ThousandSeparator = true;
    window_->show();
    for (auto page : {TfmUsageReport::tsPerDay, TfmUsageReport::tsPerYear}) {
        window_->SetPage(page);
        QApplication::processEvents();
        TfmUsageFrame* frame = window_->Frame(page);
        TCommonTree* tree = frame->Tree();
        QFont bold = tree->font();
        bold.setBold(true);
        int rows = 0;
        for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNextVisible(node)) {
            const bool total = frame->GetItem(node)->IsTotal;
            for (int column = 1; column <= 3; ++column) {
                const QString text = frame->CellText(node, column);
                const int width = QFontMetrics(total ? bold : tree->font()).horizontalAdvance(text);
                EXPECT_LT(width, tree->Header().Columns()[column]->Width()) << text.toStdString();
            }
            ++rows;
        }
        EXPECT_GT(rows, 1);
        const QString total = frame->CellText(frame->TotalNode(), 3);
        EXPECT_GE(total.size(), 14) << total.toStdString() << ": long enough to matter";
        test::Shot(*window_, QStringLiteral("usage-report-columns-%1").arg(int(page)));
    }
}

// The settings window tells every window of a change; the open report writes its
// amounts anew in the chosen unit without being reopened.
TEST_F(UsageReport, AnOpenReportFollowsAChangeOfTheVolumeUnit)
{
    window_->SetPage(TfmUsageReport::tsGeneral);
    QApplication::processEvents();
    const QRegularExpression plainBytes(QStringLiteral("^[0-9][0-9,.\\s\\x{a0}]*$"));
    const QString automatic = window_->PaneLabel(true, 4)->text();
    ASSERT_FALSE(automatic.isEmpty());
    ASSERT_FALSE(plainBytes.match(automatic).hasMatch()) << automatic.toStdString();
    for (const uint8_t unit : {uint8_t(4), uint8_t(2), uint8_t(0)}) {
        Settings().VolumeUnit = unit;
        Settings().Changes().Notify(TSettingsScope::Everything);
        QApplication::processEvents();
        const QString shown = window_->PaneLabel(true, 4)->text();
        switch (unit) {
        case 4: EXPECT_TRUE(plainBytes.match(shown).hasMatch()) << shown.toStdString(); break;
        case 2: EXPECT_TRUE(shown.endsWith(QStringLiteral(" MB"))) << shown.toStdString(); break;
        default: EXPECT_EQ(shown, automatic); break;
        }
    }
}

TEST_F(UsageReport, RestoreRefusesABadFileAndRestartsAfterAGoodOne)
{
    TUsageTotals before;
    db_->GetUsage(before, 0, Date(), {hsIgnoreHour, {}, {}});

    // Backup: cancelled by the password, then written.
    log_.File = env_.Path(QStringLiteral("backup.DB3"));
    log_.Password = false;
    window_->Backup();
    EXPECT_FALSE(QFile::exists(log_.File));
    log_.Password = true;
    window_->Backup();
    EXPECT_TRUE(QFile::exists(log_.File));
    // Offered as a dated file in the documents folder, and the user is told where it went.
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || !QFileInfo(documents).isDir())
        documents = QDir::homePath();
    EXPECT_EQ(log_.Suggested,
              QDir(documents).filePath(QStringLiteral("Quellix backup %1.DB3").arg(ToQDate(Date()).toString(Qt::ISODate))));
    EXPECT_EQ(log_.Infos, QStringList{QStringLiteral("The backup was written to %1.").arg(log_.File)});
    log_.Infos.clear();

    // Not a usage database: refused, nothing changed, no restart.
    const QString junk = env_.Path(QStringLiteral("junk.DB3"));
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a database at all");
    }
    log_.File = junk;
    window_->Restore();
    EXPECT_TRUE(log_.Errors.isEmpty());  // shown after the handler
    QApplication::processEvents();
    EXPECT_EQ(log_.Errors.size(), 1);
    EXPECT_EQ(log_.Restarts, 0);
    EXPECT_FALSE(window_->Restored());
    TUsageTotals after;
    db_->GetUsage(after, 0, Date(), {hsIgnoreHour, {}, {}});
    EXPECT_EQ(after.DataIn, before.DataIn);

    // An older program's backup (version 3) with one hour: restored, upgraded,
    // and the program restarts; the window's settings stay out of the file.
    const QString old = env_.Path(QStringLiteral("old.DB3"));
    {
        test::TPlainDB plain(old);
        plain.BeginTransaction();
        UpgradeQuellixSchema(plain, 3);
        plain.Commit();
        plain.Exec(
            QStringLiteral("INSERT INTO ADAPTER (ID, NAME, KIND, DESC, ACTIVE) VALUES (1, 'eth0', 0, 'Wired', 1);"
                           "INSERT INTO USER (ID, NAME) VALUES (1, 'carol');"
                           "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES (1, 1, "
                           "'2023-01-02', 5, 7, 3);"));
    }
    log_.File = old;
    window_->Restore();
    EXPECT_EQ(log_.Errors.size(), 1);
    EXPECT_EQ(log_.Infos, QStringList{QStringLiteral("The backup was restored. Quellix restarts now to load it.")});
    EXPECT_EQ(log_.Restarts, 1);
    EXPECT_TRUE(window_->Restored());
    {
        TSQLiteLock lock(*db_);
        EXPECT_EQ(db_->GetUserVersion(), kQuellixSchemaVersion);
    }
    db_->GetUsage(after, 0, Date(), {hsIgnoreHour, {}, {}});
    EXPECT_EQ(after.DataIn, 7);
    const QString configBefore = test::QueryText(*db_, QStringLiteral("SELECT COUNT(*) FROM CONFIG"));
    window_->close();  // frees itself
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
    EXPECT_EQ(test::QueryText(*db_, QStringLiteral("SELECT COUNT(*) FROM CONFIG")), configBefore);
}

// The restore replaces the whole history: it asks first, naming the file and the
// backup's newest day of usage (what was recorded here since is lost); No leaves the
// database as it was.
TEST_F(UsageReport, RestoreAsksFirstAndNoLeavesTheDatabaseAlone)
{
    log_.File = env_.Path(QStringLiteral("backup.DB3"));
    window_->Backup();
    ASSERT_TRUE(QFile::exists(log_.File));
    const QString newestDay = test::QueryText(*db_, QStringLiteral("SELECT MAX(DAY) FROM USAGE"));
    ASSERT_FALSE(newestDay.isEmpty());
    log_.Infos.clear();  // where the backup went
    // The live data changes after the backup: a restore would take this hour away.
    test::ExecSql(*db_, QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                                       "VALUES (1, 1, '2020-06-01', 3, 1000, 1)"));
    TUsageTotals before;
    db_->GetUsage(before, 0, Date(), {hsIgnoreHour, {}, {}});

    log_.Answer = false;
    window_->Restore();
    QApplication::processEvents();
    ASSERT_EQ(log_.Questions.size(), 1);
    EXPECT_EQ(log_.Questions[0],
              QStringLiteral("Replace the usage history with the backup %1? Its newest usage is of %2: the usage "
                             "recorded on this computer since then is replaced and lost.\n\n%3")
                  .arg(log_.File,
                       QLocale().toString(QDate::fromString(newestDay, Qt::ISODate), QLocale::ShortFormat),
                       kKeptNote));
    TUsageTotals after;
    db_->GetUsage(after, 0, Date(), {hsIgnoreHour, {}, {}});
    EXPECT_EQ(after.DataIn, before.DataIn);
    EXPECT_EQ(test::QueryText(*db_, QStringLiteral("SELECT COUNT(*) FROM USAGE WHERE DAY = '2020-06-01'")), "1");
    EXPECT_TRUE(log_.Infos.isEmpty());
    EXPECT_TRUE(log_.Errors.isEmpty());
    EXPECT_EQ(log_.Restarts, 0);
    EXPECT_FALSE(window_->Restored());

    // Cancelled file dialog or password: no question at all.
    log_.File.clear();
    window_->Restore();
    log_.File = env_.Path(QStringLiteral("backup.DB3"));
    log_.Password = false;
    window_->Restore();
    EXPECT_EQ(log_.Questions.size(), 1);

    // Yes: replaced by the backup, and the program restarts.
    log_.Password = true;
    log_.Answer = true;
    window_->Restore();
    EXPECT_EQ(log_.Questions.size(), 2);
    EXPECT_EQ(test::QueryText(*db_, QStringLiteral("SELECT COUNT(*) FROM USAGE WHERE DAY = '2020-06-01'")), "0");
    EXPECT_EQ(log_.Restarts, 1);
}

// A backup without usage, or one whose usage cannot be read before the restore, has
// no day to name: the question says plainly that everything recorded here goes.
TEST_F(UsageReport, TheRestoreQuestionWithoutUsageSaysSoPlainly)
{
    log_.File = env_.Path(QStringLiteral("backup.DB3"));
    test::ExecSql(*db_, QStringLiteral("DELETE FROM USAGE"));
    window_->Backup();
    const QString junk = env_.Path(QStringLiteral("junk.DB3"));
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("this is not a database at all");
    }
    log_.Answer = false;
    for (const QString& file : {log_.File, junk}) {
        log_.File = file;
        log_.Questions.clear();
        window_->Restore();
        ASSERT_EQ(log_.Questions.size(), 1);
        EXPECT_EQ(log_.Questions[0],
                  QStringLiteral("Replace the usage history with the backup %1? All usage recorded on this computer is "
                                 "replaced.\n\n%2")
                      .arg(file, kKeptNote));
    }
}

// A backup another connection holds: one that still lets readers in names its
// newest day; one that does not says the day cannot be read now, never that the
// backup holds no usage.
TEST_F(UsageReport, TheRestoreQuestionForABackupHeldByAnotherConnectionNeverSaysItHoldsNoUsage)
{
    log_.File = env_.Path(QStringLiteral("backup.DB3"));
    window_->Backup();
    ASSERT_TRUE(QFile::exists(log_.File));
    const QString newestDay = test::QueryText(*db_, QStringLiteral("SELECT MAX(DAY) FROM USAGE"));
    ASSERT_FALSE(newestDay.isEmpty());
    const QString named = QLocale().toString(QDate::fromString(newestDay, Qt::ISODate), QLocale::ShortFormat);
    const struct {
        const char* what;
        const char* take;
        bool dayRead;
    } cases[] = {
        {"a reader", "BEGIN; SELECT COUNT(*) FROM USAGE", true},
        {"a writer", "BEGIN IMMEDIATE", true},
        {"an exclusive writer", "BEGIN EXCLUSIVE", false},
    };
    log_.Answer = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TPlainDB other(log_.File);
        other.Exec(QString::fromLatin1(c.take));
        log_.Questions.clear();
        window_->Restore();
        other.Exec(QStringLiteral("ROLLBACK"));
        ASSERT_EQ(log_.Questions.size(), 1);
        const QString question = log_.Questions[0];
        EXPECT_FALSE(question.contains(QStringLiteral("All usage recorded on this computer is replaced")))
            << question.toStdString();
        if (c.dayRead) {
            EXPECT_TRUE(question.contains(QStringLiteral("Its newest usage is of %1:").arg(named)))
                << question.toStdString();
        } else {
            EXPECT_TRUE(question.startsWith(QStringLiteral("Replace the usage history with the backup %1? The day of "
                                                           "its newest usage cannot be read now (")
                                                .arg(log_.File)))
                << question.toStdString();
            EXPECT_TRUE(question.contains(QStringLiteral("database is locked"))) << question.toStdString();
        }
    }
    EXPECT_EQ(log_.Restarts, 0);
}

// A backup whose notification runs its author's program and whose automatic report
// writes over ~/.profile: restored, this computer's file and reports stay, and the
// user is told once which settings kept their values.
TEST_F(UsageReport, ARestoredBackupBringsNoProgramOrReportAndTheUserIsToldWhatWasKept)
{
    test::ExecSql(*db_, QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES "
                                       "('NotifyExecFile', '/home/me/bin/alert'), ('GraphOpacity', 40)"));
    const QString backup = env_.Path(QStringLiteral("handed-over.DB3"));
    log_.File = backup;
    window_->Backup();
    ASSERT_TRUE(QFile::exists(backup));
    log_.Infos.clear();  // where the backup went
    {
        test::TPlainDB hostile(backup);
        hostile.Exec(QStringLiteral(
            "UPDATE CONFIG SET PARAM_VALUE = '/tmp/their-program' WHERE PARAM_NAME = 'NotifyExecFile';"
            "UPDATE CONFIG SET PARAM_VALUE = 77 WHERE PARAM_NAME = 'GraphOpacity';"
            "INSERT INTO AUTOREPORT (NAME, OUTPUT, PERIOD, FORMAT, TARGET, LAST_RUN, CONTENT) VALUES "
            "('{0BADBAD0-0000-4000-8000-000000000001}', 1, 0, 2, '/home/me/.profile', '2024-01-01', 1)"));
    }
    window_->Restore();
    EXPECT_TRUE(log_.Errors.isEmpty());
    ASSERT_EQ(log_.Infos.size(), 1);
    EXPECT_EQ(log_.Infos[0], QStringLiteral("The backup was restored. Quellix restarts now to load it.\n\nThese settings "
                                            "kept this computer's values: the notification's program or sound file, "
                                            "the automatic reports"));
    EXPECT_EQ(log_.Restarts, 1);
    EXPECT_EQ(test::QueryText(*db_, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'NotifyExecFile'")),
              QStringLiteral("/home/me/bin/alert"));
    EXPECT_EQ(test::QueryText(*db_, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'GraphOpacity'")),
              QStringLiteral("77"));
    EXPECT_EQ(test::QueryText(*db_, QStringLiteral("SELECT COUNT(*) FROM AUTOREPORT")), QStringLiteral("0"));
}

// A backup whose router sources are switched on: restored, they come switched off
// (with their history), and the message after the restore names them and says where
// to switch them on. A router this computer monitors under the same name stays on.
TEST_F(UsageReport, ARestoredBackupsRoutersComeSwitchedOffAndTheMessageNamesThem)
{
    test::ExecSql(*db_, QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES "
                                       "('{\"udn\":\"uuid:mine\",\"name\":\"My Gateway\"}', '', 2, 1)"));
    const QString backup = env_.Path(QStringLiteral("with-routers.DB3"));
    log_.File = backup;
    window_->Backup();
    ASSERT_TRUE(QFile::exists(backup));
    log_.Infos.clear();
    {
        test::TPlainDB edit(backup);
        edit.Exec(QStringLiteral(
            "INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES "
            "('{\"wanifname\":\"wan0\",\"target\":\"192.0.2.7\",\"version\":2,\"community\":\"theirs\"}', '', 1, 1), "
            "('{\"udn\":\"uuid:theirs\",\"name\":\"Their Gateway\"}', 'Office gateway', 2, 1), "
            "('{\"udn\":\"uuid:off\",\"name\":\"Off Gateway\"}', '', 2, 0)"));
    }
    window_->Restore();
    EXPECT_TRUE(log_.Errors.isEmpty());
    ASSERT_EQ(log_.Infos.size(), 1);
    EXPECT_EQ(log_.Infos[0], QStringLiteral("The backup was restored. Quellix restarts now to load it.\n\nThe backup's "
                                            "routers come switched off, so none of them is asked for its counters: "
                                            "192.0.2.7 wan0, Office gateway. Switch them on in Settings, on the Main "
                                            "page under Mode."));
    EXPECT_EQ(test::QueryText(*db_, QStringLiteral("SELECT group_concat(ACTIVE, ' ') FROM (SELECT ACTIVE FROM ADAPTER "
                                                   "WHERE KIND IN (1, 2) ORDER BY ID)")),
              QStringLiteral("1 0 0 0"));

    // As the program's message box shows it, light and dark, in English and German
    // (QX_SAVE_IMAGES keeps the pictures).
    InstallGuiServices();
    for (const char* language : {"English", "German"}) {
        Lang().SetLanguage(QString::fromLatin1(language));
        const QString text = Tr("The backup was restored. Quellix restarts now to load it.") + QStringLiteral("\n\n")
            + Format(Tr("The backup's routers come switched off, so none of them is asked for its counters: %s. "
                        "Switch them on in Settings, on the Main page under Mode."),
                     {QStringLiteral("192.0.2.7 wan0, Office gateway")});
        for (bool dark : {false, true}) {
            test::ScopedLook look(dark);
            QString shown;
            test::WhenModal<QMessageBox>([&](QMessageBox* box) {
                shown = box->text();
                test::Shot(*box, QStringLiteral("restore-routers-%1-%2").arg(QLatin1String(language), dark ? "dark" : "light"));
                box->accept();
            });
            ShowInfoMessage(text);
            EXPECT_EQ(shown, text);
        }
    }
    Lang().SetLanguage(QStringLiteral("English"));
    SetDisplayServices(nullptr);
}

// The message that ends a backup, as the program's message box shows it: the whole
// path readable, light and dark, in English and German (QX_SAVE_IMAGES keeps them).
TEST_F(UsageReport, TheBackupMessageShowsWhereTheFileWent)
{
    InstallGuiServices();
    const QString path = QDir(DocumentsFolder()).filePath(QStringLiteral("Quellix backup 2025-01-01.DB3"));
    for (const char* language : {"English", "German"}) {
        Lang().SetLanguage(QString::fromLatin1(language));
        const QString text = Format(Tr("The backup was written to %s."), {path});
        EXPECT_TRUE(text.contains(path));
        for (bool dark : {false, true}) {
            test::ScopedLook look(dark);
            QString shown;
            QSize size;
            test::WhenModal<QMessageBox>([&](QMessageBox* box) {
                shown = box->text();
                const QImage shot = test::Shot(
                    *box, QStringLiteral("backup-written-%1-%2").arg(QLatin1String(language), dark ? "dark" : "light"));
                size = shot.size() / shot.devicePixelRatio();
                box->accept();
            });
            ShowInfoMessage(text);
            EXPECT_EQ(shown, text);
            // The path is not cut: the box is wide enough for the text's longest line.
            EXPECT_GE(size.width(), QFontMetrics(QApplication::font()).horizontalAdvance(path) / 2) << language;
        }
    }
    Lang().SetLanguage(QStringLiteral("English"));
    SetDisplayServices(nullptr);
}

TEST_F(UsageReport, ExportAndBackupErrorsNameTheFile)
{
    const QString folder = env_.Path(QStringLiteral("no-such-folder"));
    const auto errorOf = [](const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    window_->SetPage(TfmUsageReport::tsPerYear);
    log_.File = folder + QStringLiteral("/years.csv");
    const QString exportError = errorOf([&] { window_->Export(); });
    EXPECT_TRUE(exportError.startsWith(QStringLiteral("Cannot write the file %1: ").arg(log_.File)))
        << exportError.toStdString();
    log_.File = folder + QStringLiteral("/copy.DB3");
    const QString backupError = errorOf([&] { window_->Backup(); });
    EXPECT_TRUE(backupError.startsWith(QStringLiteral("Cannot write the file %1: ").arg(log_.File)))
        << backupError.toStdString();
    // Through the tool bar the same text reaches the user, after the handler.
    log_.File = folder + QStringLiteral("/years.csv");
    window_->ExportAction()->trigger();
    QApplication::processEvents();
    ASSERT_EQ(log_.Errors.size(), 1);
    EXPECT_EQ(log_.Errors[0], exportError);
}

// A typed date is the date typed: the whole text selected and typed over, in the
// field's own format and in others a locale may give it.
TEST_F(UsageReport, TheCustomDateFieldTakesTheTypedDate)
{
    window_->SetPage(TfmUsageReport::tsCustom);
    window_->show();
    QDateEdit* field = window_->CustomDateEdit(true);
    const QString ownFormat = field->displayFormat();
    struct Case {
        QString format;  // empty: the field's own
        const char* typed;
        QDate date;
    } cases[] = {
        {"d MMM yyyy", "01 Jan 2025", {2025, 1, 1}},
        {"d MMM yyyy", "1 Feb 2024", {2024, 2, 1}},
        {"d MMM yyyy", "31 Oct 2024", {2024, 10, 31}},
        {"dd/MM/yyyy", "01/01/2025", {2025, 1, 1}},
        {"dd/MM/yyyy", "01022025", {2025, 2, 1}},
        {"dd.MM.yy", "03.04.24", {2024, 4, 3}},
        {"yyyy-MM-dd", "2024-12-24", {2024, 12, 24}},
        {"M/d/yy", "1/1/25", {2025, 1, 1}},
    };
    for (const Case& c : cases) {
        field->setDisplayFormat(c.format.isEmpty() ? ownFormat : c.format);
        field->setDate(QDate(2026, 12, 14));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->date(), c.date) << c.format.toStdString() << " " << c.typed;
    }
    // The range the page lists follows the typed date.
    field->setDisplayFormat(QStringLiteral("d MMM yyyy"));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral("01 Dec 2024"));
    QTest::keyClick(field, Qt::Key_Return);
    window_->close();
    EXPECT_EQ(Settings().CustomDateFrom, EncodeDate(2024, 12, 1));
}

// Centred on the screen's free area, every time it opens. Its design size, 800 x 600,
// with a frame round it is wider than the 800 pixels of the test screen: the window
// is made to fit the free area, as large as the room left for a frame allows, and
// the frame it is given room for is centred (the client half a title bar lower).
TEST_F(UsageReport, OpensCentredEveryTime)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint centre = area.center();
    for (int i = 0; i < 3; ++i) {
        QPointer<TfmUsageReport> report = new TfmUsageReport(std::make_unique<TFakeServices>(log_));
        const QPoint before = report->geometry().center();
        report->show();
        QApplication::processEvents();
        const QPoint shown = report->geometry().center();
        // Before it is shown its place is the frame's: a border's width to the left.
        EXPECT_LE(std::abs(before.x() - centre.x()), 6) << i;
        EXPECT_LE(std::abs(before.y() - centre.y()), 20) << i;
        EXPECT_LE(std::abs(shown.x() - centre.x()), 2) << i;
        EXPECT_LE(std::abs(shown.y() - centre.y()), 20) << i;
        EXPECT_TRUE(area.contains(report->geometry())) << i;
        EXPECT_LE(report->width(), 800);
        EXPECT_LE(report->height(), 600);
        EXPECT_GE(report->width(), 760);
        EXPECT_GE(report->height(), 520);
        report->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(report.isNull());
    }
}

// What the window's queries left kept is given back once it is gone, and only
// then: a closed report holds nothing for the rest of the run. Qt's caches of what
// it drew go too, while a font still in use measures as before.
TEST_F(UsageReport, AClosedReportGivesBackWhatItsQueriesKept)
{
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QString sample = QStringLiteral("Usage 1,234.5 MB");
    const int width = QFontMetrics(bold).horizontalAdvance(sample);
    window_->show();
    window_->RefreshAll();
    QApplication::processEvents();
    const QString piece = QStringLiteral("usage-report-test-piece");
    QPixmapCache::insert(piece, QPixmap(16, 16));
    QPixmap found;
    ASSERT_TRUE(QPixmapCache::find(piece, &found));
    EXPECT_EQ(log_.Releases, 0);
    window_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window_.isNull());
    EXPECT_EQ(log_.Releases, 1);
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
    EXPECT_FALSE(QPixmapCache::find(piece, &found));
    EXPECT_EQ(QFontMetrics(bold).horizontalAdvance(sample), width);
}

// A language switch while the report is open: its fixed texts by key (several
// share their translation with another key in some language: General and Main,
// Per Day and Daily, Show Graph and Show the graph), its composed ones anew.
TEST_F(UsageReport, ALanguageSwitchTranslatesTheOpenReportByKey)
{
    window_->show();
    QApplication::processEvents();
    const auto byKey = [](const char* key) { return Lang().TLanguage::Translate(QString::fromLatin1(key)); };
    QStringList languages;
    Lang().GetLanguageNames(languages);
    languages << QStringLiteral("English");
    for (const QString& language : languages) {
        Lang().SetLanguage(language);
        TranslateOpenForms();
        const std::string trace = language.toStdString();
        const char* tabs[] = {"General", "Per Day", "Per Week", "Per Month", "Per Year", "Custom"};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(window_->Pages()->tabText(i), byKey(tabs[i])) << trace;
        EXPECT_EQ(window_->ShowChartAction()->text(), byKey("Show Graph")) << trace;
        EXPECT_EQ(window_->ExportAction()->text(), byKey("Export")) << trace;
        EXPECT_EQ(window_->windowTitle(), byKey("Usage Report for All Users Combined")) << trace;
        EXPECT_EQ(window_->PaneLabel(true, 0)->text(), byKey("Today") + QString::fromUtf8(" ▼")) << trace;
        EXPECT_EQ(window_->Frame(TfmUsageReport::tsPerDay)->Tree()->Header().Columns()[0]->Text(), byKey("Date"))
            << trace;
    }
    EXPECT_EQ(window_->Pages()->tabText(0), QStringLiteral("General"));
}

// The title of all users reads as German writes the words inside a sentence, while
// the menu's entry keeps them as a name; a user's title is still the two joined.
TEST_F(UsageReport, TheGermanTitleOfAllUsersWritesThemSmall)
{
    Lang().SetLanguage(QStringLiteral("German"));
    TranslateOpenForms();
    window_->SelectUser({});
    EXPECT_EQ(window_->windowTitle(), QString::fromUtf8("Verbrauchsbericht für alle Benutzer zusammen"));
    QStringList entries;
    for (QAction* entry : window_->UsersMenu()->actions())
        entries << entry->text();
    EXPECT_TRUE(entries.contains(QStringLiteral("Alle Benutzer zusammen"))) << entries.join('|').toStdString();
    window_->SelectUser(QStringLiteral("alice"));
    EXPECT_EQ(window_->windowTitle(), QString::fromUtf8("Verbrauchsbericht für alice"));
    Lang().SetLanguage(QStringLiteral("English"));
    TranslateOpenForms();
}

TEST_F(UsageReport, ClosingKeepsTheChartAndTheCustomRange)
{
    window_->SetPage(TfmUsageReport::tsCustom);
    window_->ShowChartAction()->setChecked(false);
    window_->SetCustomRange(EncodeDate(2024, 3, 1), EncodeDate(2024, 3, 31));
    window_->close();
    EXPECT_FALSE(Settings().ShowUsageChart);
    EXPECT_EQ(Settings().CustomDateFrom, EncodeDate(2024, 3, 1));
    EXPECT_EQ(Settings().CustomDateTo, EncodeDate(2024, 3, 31));
}

// The Applications page: one row per base name and description whatever the
// paths; excluding a row excludes every path, greys it, drops it from the totals
// row and from the stored Applications usage the period pages read; including it
// again restores both.
// An Applications source with one hour on 31 December 2024: Foo from two paths
// (1000 MB received) and Bar (300 MB).
void AddApplications(TQuellixDB& db)
{
    const int64_t apps = test::AddAdapter(db, QStringLiteral("Applications"), 3);
    const int64_t hour = test::AddUsage(db, apps, 1, EncodeDate(2024, 12, 31), 10, 0, 0);
    const int64_t fooOpt = test::AddProcess(db, QStringLiteral("/opt/foo/foo"), QStringLiteral("foo"), QStringLiteral("Foo"));
    const int64_t fooBin = test::AddProcess(db, QStringLiteral("/usr/bin/foo"), QStringLiteral("foo"), QStringLiteral("Foo"));
    const int64_t bar = test::AddProcess(db, QStringLiteral("/usr/bin/bar"), QStringLiteral("bar"), QStringLiteral("Bar"));
    test::AddProcessUsage(db, hour, fooOpt, 600 << 20, 60 << 20);
    test::AddProcessUsage(db, hour, fooBin, 400 << 20, 40 << 20);
    test::AddProcessUsage(db, hour, bar, 300 << 20, 30 << 20);
    test::ExecSql(db, QStringLiteral("UPDATE USAGE SET DATA_IN = %1, DATA_OUT = %2 WHERE ID = %3")
                          .arg(int64_t(1300) << 20).arg(int64_t(130) << 20).arg(hour));
}

// Two other computers of the peer exchange, today and yesterday.
void AddPeers(TQuellixDB& db)
{
    test::ExecSql(db, QStringLiteral("INSERT INTO PEER (ID, NAME) VALUES (1, 'laptop'), (2, 'desk')"));
    test::ExecSql(db, QStringLiteral("INSERT INTO PEER_USAGE (PEER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                                     "(1, '2025-01-01', 8, 3000, 300), (1, '2025-01-01', 9, 50, 5), "
                                     "(2, '2024-12-31', 8, 7000, 700)"));
}

TEST_F(UsageReport, ApplicationsPageExcludesAndIncludesEveryPathOfARow)
{
    AddApplications(*db_);
    delete window_.data();
    Settings().TrackMode = 1;
    window_ = new TfmUsageReport(std::make_unique<TFakeServices>(log_));
    EXPECT_TRUE(window_->Pages()->isTabVisible(TfmUsageReport::tsProcess));
    EXPECT_FALSE(window_->Pages()->isTabVisible(TfmUsageReport::tsComputer));

    const auto dayTotal = [&] {
        window_->SetPage(TfmUsageReport::tsPerDay);
        TfmUsageFrame* days = window_->Frame(TfmUsageReport::tsPerDay);
        return days->GetItem(days->Row(1))->Usage.DataIn;  // 12/31/24, after today
    };
    const int64_t before = dayTotal();

    window_->ShowApplications(EncodeDate(2024, 12, 31), EncodeDate(2024, 12, 31));
    ASSERT_EQ(window_->Page(), TfmUsageReport::tsProcess);
    EXPECT_EQ(window_->ProcessPeriod()->currentIndex(), TfmUsageReport::rcCustom);
    EXPECT_TRUE(window_->ProcessDateEdit(true)->isEnabled());
    TfmProcessUsageFrame* frame = window_->ProcessFrame();
    ASSERT_EQ(frame->RowCount(), 3);
    EXPECT_EQ(frame->CellText(frame->Row(0), 0), QStringLiteral("Foo"));
    EXPECT_EQ(frame->GetItem(frame->Row(0))->Usage.DataIn, int64_t(1000) << 20);
    EXPECT_EQ(frame->CellText(frame->Row(1), 0), QStringLiteral("Bar"));
    EXPECT_EQ(frame->GetItem(frame->TotalNode())->Usage.DataIn, int64_t(1300) << 20);

    // A one-day range opens straight into hours, which carry the row's data.
    PVirtualNode foo = frame->Row(0);
    frame->ExpandRow(foo);
    ASSERT_EQ(frame->RowCount(foo), 1);
    EXPECT_EQ(frame->CellText(frame->Row(0, foo), 0), QStringLiteral("10:00 AM - 10:59 AM"));
    EXPECT_EQ(frame->GetItem(frame->Row(0, foo))->Usage.DataIn, int64_t(1000) << 20);

    // Exclude is offered on the application row only.
    frame->Tree()->SetSelected(frame->Row(0, foo), true);
    frame->UpdateActions();
    EXPECT_FALSE(frame->ExcludedAction()->isEnabled());
    EXPECT_FALSE(frame->PropertiesAction()->isEnabled());
    frame->Tree()->ClearSelection();
    frame->Tree()->SetSelected(frame->TotalNode(), true);
    frame->UpdateActions();
    EXPECT_FALSE(frame->ExcludedAction()->isEnabled());
    frame->Tree()->ClearSelection();
    frame->Tree()->SetSelected(foo, true);
    frame->UpdateActions();
    EXPECT_TRUE(frame->ExcludedAction()->isEnabled());
    EXPECT_FALSE(frame->ExcludedAction()->isChecked());

    frame->ExcludedAction()->trigger();
    EXPECT_EQ(db_->GetExcludedProcesses().size(), 2);
    EXPECT_EQ(frame->GetItem(frame->TotalNode())->Usage.DataIn, int64_t(300) << 20);
    const auto* data = dynamic_cast<const TProcessData*>(frame->GetItem(foo)->Data.get());
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->Excluded);
    EXPECT_TRUE(dynamic_cast<const TProcessData*>(frame->GetItem(frame->Row(0, foo))->Data.get())->Excluded);
    frame->UpdateActions();
    EXPECT_TRUE(frame->ExcludedAction()->isChecked());
    EXPECT_EQ(dayTotal(), before - (int64_t(1000) << 20));

    // A refill reads the flag back from the file.
    window_->SetPage(TfmUsageReport::tsProcess);
    frame->Tree()->SetSelected(frame->Row(0), true);
    frame->UpdateActions();
    EXPECT_TRUE(frame->ExcludedAction()->isChecked());
    frame->ExcludedAction()->trigger();
    EXPECT_TRUE(db_->GetExcludedProcesses().isEmpty());
    EXPECT_EQ(frame->GetItem(frame->TotalNode())->Usage.DataIn, int64_t(1300) << 20);
    EXPECT_EQ(dayTotal(), before);

    // The commands of the row.
    window_->SetPage(TfmUsageReport::tsProcess);
    frame->Tree()->SetSelected(frame->Row(0), true);
    frame->OpenLocationAction()->trigger();
    frame->SearchWebAction()->trigger();
    EXPECT_EQ(log_.Opened, QStringList{QStringLiteral("/usr/bin/foo")});  // the newest path
    EXPECT_EQ(log_.Searched, QStringList{QStringLiteral("Foo")});
    EXPECT_TRUE(log_.Errors.isEmpty()) << log_.Errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(UsageReport, ComputersPageListsThisComputerAndItsPeers)
{
    AddPeers(*db_);
    delete window_.data();
    Settings().EnablePeerSync = true;
    window_ = new TfmUsageReport(std::make_unique<TFakeServices>(log_));
    window_->OnReset = [](TfmUsageReport&) { };
    EXPECT_TRUE(window_->Pages()->isTabVisible(TfmUsageReport::tsComputer));
    window_->SelectUser(QStringLiteral("alice"));  // not for this page
    window_->SetPage(TfmUsageReport::tsComputer);
    EXPECT_FALSE(window_->ResetAction()->isEnabled());
    TfmUsageFrame* frame = window_->ComputerFrame();
    // Today: this computer (every user, whatever the window's filter) and laptop.
    ASSERT_EQ(frame->RowCount(), 3);
    TUsageTotals today;
    db_->GetUsage(today, Date(), Date(), {hsIgnoreHour, {}, {}});
    EXPECT_EQ(frame->CellText(frame->Row(0), 0), QStringLiteral("This Computer"));
    EXPECT_EQ(frame->GetItem(frame->Row(0))->Usage.DataIn, today.DataIn);
    EXPECT_EQ(frame->CellText(frame->Row(1), 0), QStringLiteral("laptop"));
    EXPECT_EQ(frame->GetItem(frame->Row(1))->Usage.DataIn, 3050);
    window_->ComputerPeriod()->setCurrentIndex(TfmUsageReport::rcYesterday);
    ASSERT_EQ(frame->RowCount(), 3);
    EXPECT_EQ(frame->CellText(frame->Row(1), 0), QStringLiteral("desk"));
    window_->SetPage(TfmUsageReport::tsPerDay);
    EXPECT_TRUE(window_->ResetAction()->isEnabled());
}

// A second computer announcing the name of one whose usage is kept: the page says so
// (the exchange cannot tell which of the two is real), until it has been quiet for
// the time the notice lasts.
TEST_F(UsageReport, ComputersPageSaysWhenAnotherComputerAnnouncesTheSameName)
{
    AddPeers(*db_);
    delete window_.data();
    Settings().EnablePeerSync = true;
    window_ = new TfmUsageReport(std::make_unique<TFakeServices>(log_));
    window_->SetPage(TfmUsageReport::tsComputer);
    QLabel* notice = window_->ComputerConflictNotice();
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isHidden());

    NotePeerConflict(*db_, QStringLiteral("laptop"), inet_addr("10.1.2.3"), ClockNowUtcMSecs());
    NotePeerConflict(*db_, QStringLiteral("no-such-computer"), inet_addr("10.1.2.4"), ClockNowUtcMSecs());
    window_->RefreshComputers();
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), QStringLiteral("Another computer (10.1.2.3) announces the same name as laptop: its usage "
                                             "is not taken. Give one of the two computers another name."));

    AdvanceClock(kPeerConflictShownMs + 1000);
    window_->RefreshComputers();
    EXPECT_TRUE(notice->isHidden());
}

// Escape closes the window wherever the focus is: on a page's list, on the tabs.
TEST_F(UsageReport, EscapeClosesTheWindow)
{
    window_->SetPage(TfmUsageReport::tsPerDay);
    window_->show();
    QApplication::setActiveWindow(window_);
    QWidget* list = window_->Frame(TfmUsageReport::tsPerDay)->Tree();
    list->setFocus();
    ASSERT_TRUE(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());  // closed, and gone with its close
}

TEST_F(UsageReport, ResetAsksThenResetsTheSelectedUser)
{
    window_->OnReset = [](TfmUsageReport& report) { report.Reset(); };
    window_->UpdateToolbar();
    ASSERT_TRUE(window_->ResetAction()->isEnabled());
    window_->SelectUser(QStringLiteral("bob"));
    window_->SetPage(TfmUsageReport::tsPerYear);

    log_.Password = false;
    window_->ResetAction()->trigger();
    EXPECT_TRUE(log_.ResetQuestions.isEmpty());

    log_.Password = true;
    log_.Answer = false;
    window_->ResetAction()->trigger();
    EXPECT_EQ(log_.ResetQuestions, QStringList{QStringLiteral("bob with amounts")});
    EXPECT_TRUE(log_.Resets.isEmpty());
    // The question is told what goes: both adapters' usage of the whole record.
    EXPECT_EQ(log_.ResetScopes, QStringList{QStringLiteral("2 adapters from 2024-01-01, 367 days")});

    log_.Answer = true;
    log_.ResetIn = 5242880;
    log_.ResetOut = 1048576;
    window_->ResetAction()->trigger();
    EXPECT_EQ(log_.Resets, QStringList{QStringLiteral("bob:5242880:1048576")});
    EXPECT_EQ(db_->GetUserNames(), QStringList{QStringLiteral("alice")});
    // bob is gone from the users' menu; the page shows what is left.
    QStringList users;
    for (QAction* item : window_->UsersMenu()->actions())
        users << item->text();
    EXPECT_EQ(users, (QStringList{QStringLiteral("All Users Combined"), QStringLiteral("alice")}));

    window_->SelectUser({});
    log_.ActiveSources = 0;
    // The report shows one adapter; the reset still takes every adapter's usage.
    window_->SelectAdapter(QStringLiteral("wlan0"));
    window_->ResetAction()->trigger();
    EXPECT_EQ(log_.ResetScopes.last(), QStringLiteral("2 adapters from 2024-01-01, 367 days, one shown"));
    EXPECT_EQ(log_.ResetQuestions.last(), QStringLiteral("All Users Combined"));
    EXPECT_EQ(log_.Resets.last(), QStringLiteral(":5242880:1048576"));
    EXPECT_TRUE(db_->GetUserNames().isEmpty());
    TfmUsageFrame* frame = window_->Frame(TfmUsageReport::tsPerYear);
    EXPECT_EQ(frame->RowCount(), 1);  // the "Total" row alone
    EXPECT_TRUE(log_.Errors.isEmpty());
}

// Every page, light and dark: legible texts, controls in place, the list's first and
// "Total" rows legible, and the chart drawn under the list.
TEST_F(UsageReport, RendersEveryPage)
{
    AddApplications(*db_);
    AddPeers(*db_);
    delete window_.data();
    Settings().TrackMode = 1;
    Settings().EnablePeerSync = true;
    window_ = new TfmUsageReport(std::make_unique<TFakeServices>(log_));
    window_->resize(800, 600);
    window_->ShowApplications(EncodeDate(2024, 12, 1), EncodeDate(2024, 12, 31));
    window_->ComputerPeriod()->setCurrentIndex(TfmUsageReport::rcYesterday);
    // The General page's amounts are in the user's chart colours.
    const QList<QColor> chartColours{ToQColor(Settings().RecvColor), ToQColor(Settings().SendColor),
                                     ToQColor(BlendColors(Settings().RecvColor, Settings().SendColor, 50))};
    const char* names[] = {"general", "day", "week", "month", "year", "custom", "applications", "computers"};
    for (const bool dark : {false, true}) {
        const test::ScopedLook look(dark);
        window_->show();
        for (int page = 0; page <= TfmUsageReport::tsComputer; ++page) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(QLatin1String(names[page]), dark ? "dark" : "light").toStdString());
            window_->SetPage(TfmUsageReport::TPage(page));
            TfmUsageFrame* frame = window_->Frame(TfmUsageReport::TPage(page));
            if (page == TfmUsageReport::tsPerMonth) {
                frame->ExpandRow(Top(frame, 1));
                frame->ExpandRow(frame->Row(0, Top(frame, 1)));
            }
            QApplication::processEvents();
            const QImage image = test::Shot(*window_, QStringLiteral("report-%1").arg(QLatin1String(names[page])));
            test::TWindowCheck check;
            for (QLabel* label : window_->findChildren<QLabel*>())
                if (chartColours.contains(label->palette().color(label->foregroundRole())))
                    check.UserColoured << label;
            EXPECT_EQ(test::CheckWindow(*window_, image, check), QStringList());
            if (page == TfmUsageReport::tsGeneral) {
                EXPECT_EQ(check.UserColoured.size(), 6);
                continue;
            }
            ASSERT_NE(frame, nullptr);
            TCommonTree* tree = frame->Tree();
            const QPoint viewport = tree->viewport()->mapTo(window_.data(), QPoint(0, 0));
            ASSERT_GT(frame->RowCount(), 1);
            // The top row shown, and "Total" when the list is short enough to show it.
            const QRect shown(viewport, tree->viewport()->size());
            ASSERT_NE(tree->TopNode(), nullptr);
            const QRect first = tree->GetDisplayRect(tree->TopNode(), 0, true).translated(viewport);
            EXPECT_TRUE(shown.contains(first));
            EXPECT_GE(test::InkContrast(image, first), 4.5);
            const QRect total = tree->GetDisplayRect(frame->TotalNode(), 0, true).translated(viewport);
            if (shown.contains(total))
                EXPECT_GE(test::InkContrast(image, total), 4.5);
            else
                EXPECT_GT(frame->RowCount(), 10);
            if (TUsageChartBase* chart = frame->Chart(); chart && chart->isVisible()) {
                const QRect area(chart->mapTo(window_.data(), QPoint(0, 0)), chart->size());
                const QRect list(tree->mapTo(window_.data(), QPoint(0, 0)), tree->size());
                EXPECT_LE(list.bottom(), area.top()) << "the chart under the list";
                EXPECT_TRUE(window_->rect().contains(area));
                // Bars, not an empty background.
                EXPECT_GT(test::PixelsUnlike(image, area, test::DominantColour(image, area)),
                          area.width() * area.height() / 50);
            }
        }
    }
}

// The program's own services ask for the password through the application's
// prompt; without a password nothing is asked.
TEST(UsageReportServicesTest, PasswordGoesThroughThePrompt)
{
    test::TUsageEnv env;
    env.NewDatabase();
    Settings().Load();
    const std::unique_ptr<TUsageReportServices> services = CreateUsageReportServices();
    Settings().UserPass.clear();
    EXPECT_TRUE(services->CheckPassword());

    Settings().UserPass = HashUserPassword(QStringLiteral("Secret"), 1000);
    for (const bool confirm : {true, false}) {
        bool prompted = false;
        test::WhenModal<TfmPassPrompt>([&](TfmPassPrompt* d) {
            prompted = true;
            QTest::keyClicks(d->lePassword()->Edit(), QStringLiteral("Secret"));
            QTest::keyClick(d, confirm ? Qt::Key_Return : Qt::Key_Escape);
        });
        EXPECT_EQ(services->CheckPassword(), confirm);
        EXPECT_TRUE(prompted);
    }
    Settings().UserPass.clear();
}

}  // namespace
}  // namespace quellix
