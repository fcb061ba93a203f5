// The automatic reports page and its edit dialog: the dialog's fields, hints and
// input check; the page's list and actions over a real AUTOREPORT table; the test
// run on a worker with the window responsive; both windows light, dark and after a
// language switch.
#include "gui/auto_reports_page.h"

#include "core/db.h"
#include "general/date_time.h"
#include "general/lang.h"
#include "general/sqlite_db.h"
#include "gui/auto_reports_edit.h"
#include "gui/common_tree.h"
#include "gui/controls/labeled_edit.h"
#include "gui/form_translation.h"
#include "support/python_process.h"
#include "support/recording_display.h"
#include "support/text_visible.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quellix {
namespace {

using test::ScopedLook;
using test::ScopedRecordingDisplay;
using test::Shot;
using test::TPythonServer;

// Takes the place of the program's services behind the page: the edit dialog becomes a callback
// and the message boxes become string lists, so nothing modal opens and a test can read afterwards
// what would have been shown. The page owns this object; the fixture holds only a plain pointer to
// it.
class FakeServices : public TAutoReportsPageServices {
public:
    // Only a reference is kept, so the report list must outlive the page that owns these services.
    explicit FakeServices(TAutoReports& reports) : m_reports(reports) {}
    TAutoReports& Reports() override { return m_reports; }
    // Hands out a copy of Env, so a field such as HttpTimeout has to be set before the page asks
    // for the environment.
    TAutoReportEnv RunEnv() override { return Env; }
    TReportPeriodRules PeriodRules() override { return {1, 1}; }
    // Each call is counted, cancelled or not. With no Edit set, the empty function is tested first
    // and the answer is false, the same as a cancelled dialog.
    bool EditReport(TAutoReport& report, QWidget*) override
    {
        ++Edits;
        return Edit && Edit(report);
    }
    void ShowInfo(const QString& text) override { Infos << text; }
    void ShowError(const QString& text) override { Errors << text; }

    TAutoReportEnv Env;
    std::function<bool(TAutoReport&)> Edit;
    int Edits = 0;
    QStringList Infos;
    QStringList Errors;

private:
    TAutoReports& m_reports;
};

// Gives each test its own database file in a temporary folder, a report list on it and a page on
// that list. Tests act through the page's action methods and then compare the places that must
// agree: the list in memory, the AUTOREPORT table and the tree's nodes.
class AutoReportsGuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Set before the page is built, since the expected captions and cell texts are the English
        // ones.
        Lang().SetLanguage(QStringLiteral("English"));
        SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("Quellix.db3"))));
        // The lambda looks the database up at each use instead of holding on to one object.
        reports = std::make_unique<TAutoReports>([]() -> TQuellixDB& { return Database(); });
        auto fake = std::make_unique<FakeServices>(*reports);
        // The pointer is taken before the move, which leaves fake empty. It is valid only while
        // the page lives, so nothing may use services after page.reset().
        services = fake.get();
        services->Env.Database = []() -> TQuellixDB& { return Database(); };
        page = std::make_unique<TAutoReportsPage>(nullptr, std::move(fake));
    }
    // The order matters: the page goes first because its services refer to the report list, then
    // the list, then events still queued are handled while the database exists, and the database
    // is freed last. The language is shared by the whole process, so it is put back for the next
    // test.
    void TearDown() override
    {
        page.reset();
        reports.reset();
        QCoreApplication::processEvents();
        Lang().SetLanguage(QStringLiteral("English"));
        FreeDatabase();
    }
    // Counts in the table itself, past the list in memory, so a change made in only one of the two
    // shows up. The -1 for a query without a row cannot be mistaken for an empty table.
    int StoredRows()
    {
        TSQLiteStatement statement(Database(), QStringLiteral("SELECT COUNT(*) FROM AUTOREPORT"));
        return statement.Step() ? statement.GetInt(0) : -1;
    }
    // Adds a report the way a user does, through the page's action, with the callback filling in
    // what the dialog would. Period and Name are left alone, so their values come from elsewhere.
    // The callback stays set afterwards: a later update would be accepted with the same values
    // unless the test replaces Edit.
    void AddReport(uint8_t output, const QString& target)
    {
        // Captured by value, because the callback outlives this call and references to the
        // parameters would dangle.
        services->Edit = [output, target](TAutoReport& r) {
            r.Output = output;
            r.Target = target;
            r.Format = rfCSV;
            r.SetContent(rcUsage);
            return true;
        };
        page->acAddReportExecute();
    }
    // Keeps events flowing until the page reports the end of its test or the limit passes. The
    // answer is the state at the end and not the time used, so a test that ends right at the limit
    // still counts as finished.
    bool WaitTest(int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (page->TestRunning() && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !page->TestRunning();
    }

    // Declared first and so destroyed last: the folder with the database file is removed after all
    // the other members are gone.
    QTemporaryDir dir;
    ScopedRecordingDisplay display;
    std::unique_ptr<TAutoReports> reports;
    // Not owned; the object belongs to page.
    FakeServices* services = nullptr;
    std::unique_ptr<TAutoReportsPage> page;
};

// --- the edit dialog ----------------------------------------------------------------------

TEST_F(AutoReportsGuiTest, ANewReportOpensAsEmailDailyHtmlAndOkWantsATargetAndATable)
{
    TfmAutoReportsEdit dialog;
    TAutoReport report;
    // A default-constructed report is loaded, so the three texts below check both the report's
    // defaults and how their values map to the entries of the boxes.
    dialog.LoadFromReport(report);
    EXPECT_EQ(dialog.cmbReportType()->currentText(), QStringLiteral("Email"));
    EXPECT_EQ(dialog.cmbReportFrequency()->currentText(), QStringLiteral("Daily"));
    EXPECT_EQ(dialog.cmbReportFormat()->currentText(), QStringLiteral("HTML"));
    for (int i = 0; i < kReportContentCount; ++i)
        EXPECT_FALSE(dialog.ContentItem(i)->isChecked());

    // The flag starts as true before each check, so a false afterwards was written by
    // ValidateInput and is not left over from the call before.
    bool ok = true;
    dialog.ValidateInput(ok);
    EXPECT_FALSE(ok);
    ASSERT_FALSE(display.Log->Messages.empty());
    // The content is missing too, yet the last message names the target: the target is checked
    // before the content, and the check stops there.
    EXPECT_EQ(display.Log->Messages.back().second, QStringLiteral("Email is required"));

    dialog.leReportTarget()->SetText(QStringLiteral("boss@example.com"));
    ok = true;
    dialog.ValidateInput(ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(display.Log->Messages.back().second, QStringLiteral("Content is required"));

    // One ticked box is enough content; which one makes no difference to the check.
    dialog.ContentItem(2)->setChecked(true);
    ok = true;
    dialog.ValidateInput(ok);
    EXPECT_TRUE(ok);
}

TEST_F(AutoReportsGuiTest, TheTypeChoosesLabelHintAndButtons)
{
    TfmAutoReportsEdit dialog;
    // The type is used directly as the index of the combo box, so the order of its entries must
    // match the ro constants.
    struct Case {
        int type;
        const char* label;
        bool browse, email;
        const char* hintPart;
    } cases[] = {
        {roFile, "File", true, false, "example.htm"},
        {roHttpPost, "HTTP POST", false, false, "https://"},
        {roEmail, "Email", false, true, "@"},
    };
    // The rows run on one dialog, which starts as Email. Each row is therefore a real change of
    // type, and Email is reached by coming back from HTTP POST and not from the starting state.
    for (const Case& c : cases) {
        dialog.cmbReportType()->setCurrentIndex(c.type);
        EXPECT_EQ(dialog.leReportTarget()->EditLabel()->text(), QString::fromLatin1(c.label));
        EXPECT_EQ(dialog.sbBrowse()->isEnabled(), c.browse) << c.label;
        EXPECT_EQ(dialog.btEmailSettings()->isEnabled(), c.email) << c.label;
        const QString hint = dialog.leReportTarget()->Edit()->placeholderText();
        // For a file only the end of the hint is compared, which leaves the folder in front of the
        // name open.
        EXPECT_TRUE(c.type == roFile ? hint.endsWith(QString::fromLatin1(c.hintPart))
                                     : hint.contains(QString::fromLatin1(c.hintPart)))
            << dialog.leReportTarget()->Edit()->placeholderText().toStdString();
    }
    // With the target empty, OK names the type: the label follows it.
    dialog.cmbReportType()->setCurrentIndex(roFile);
    // Content is ticked so that the missing target is the only thing left to complain about.
    dialog.ContentItem(0)->setChecked(true);
    bool ok = true;
    dialog.ValidateInput(ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(display.Log->Messages.back().second, QStringLiteral("File is required"));
}

TEST_F(AutoReportsGuiTest, BrowsingChoosesTheFormatByTheEndingAsTyped)
{
    TfmAutoReportsEdit dialog;
    // Each row starts from the format the row before left behind, so the order is part of the
    // test: r.csv has to turn JSON into CSV, r.htm CSV into HTML, and r.log, coming after r.txt,
    // expects TXT to stand.
    const std::pair<const char*, const char*> cases[] = {
        {"/tmp/report.json", "JSON"}, {"/tmp/REPORT.JSON", "JSON"}, {"/tmp/r.csv", "CSV"},
        {"/tmp/r.htm", "HTML"},      {"/tmp/r.xml", "XML"},        {"/tmp/r.txt", "TXT"},
        {"/tmp/r.log", "TXT"},
    };
    // Starts from a format the first row does not expect, so report.json has to change it.
    dialog.cmbReportFormat()->setCurrentIndex(rfXML);
    for (const auto& [path, format] : cases) {
        // The init capture makes a copy of path; C++17 does not allow a structured binding to be
        // captured by its plain name.
        dialog.OnChooseFile = [path = path](QString& fileName) {
            fileName = QString::fromLatin1(path);
            return true;
        };
        // Upper case leaves the format as it was (here JSON from the line before).
        dialog.sbBrowseClick();
        EXPECT_EQ(dialog.leReportTarget()->Text(), QString::fromLatin1(path));
        EXPECT_EQ(dialog.cmbReportFormat()->currentText(), QString::fromLatin1(format)) << path;
    }
    // A cancelled file dialog changes nothing.
    dialog.OnChooseFile = [](QString&) { return false; };
    dialog.sbBrowseClick();
    EXPECT_EQ(dialog.leReportTarget()->Text(), QStringLiteral("/tmp/r.log"));
}

// A switch of the type never carries one type's target into another's field: the
// file field starts empty, and switching back brings the address back.
TEST_F(AutoReportsGuiTest, EachTypeKeepsItsOwnTarget)
{
    TfmAutoReportsEdit dialog;
    // A new dialog stands on Email, so this text is remembered as the email target. The switches
    // below leave it for File and HTTP POST and come back to it.
    dialog.leReportTarget()->SetText(QStringLiteral("me@example.com"));
    dialog.cmbReportType()->setCurrentIndex(roFile);
    EXPECT_EQ(dialog.leReportTarget()->Text(), QString());
    dialog.leReportTarget()->SetText(QStringLiteral("/tmp/weekly.csv"));
    dialog.cmbReportType()->setCurrentIndex(roHttpPost);
    EXPECT_EQ(dialog.leReportTarget()->Text(), QString());
    // Comes back from HTTP POST and not from File: the text is kept per type, not just for the
    // type shown last.
    dialog.cmbReportType()->setCurrentIndex(roEmail);
    EXPECT_EQ(dialog.leReportTarget()->Text(), QStringLiteral("me@example.com"));
    dialog.cmbReportType()->setCurrentIndex(roFile);
    EXPECT_EQ(dialog.leReportTarget()->Text(), QStringLiteral("/tmp/weekly.csv"));

    // A loaded report shows its own target; the other types start empty.
    TAutoReport report;
    report.Output = roEmail;
    report.Target = QStringLiteral("boss@example.com");
    report.SetContent(rcUsage);
    // Loading also drops what was remembered before: the File field held weekly.csv a moment ago,
    // and after the load it is empty again.
    dialog.LoadFromReport(report);
    EXPECT_EQ(dialog.leReportTarget()->Text(), QStringLiteral("boss@example.com"));
    dialog.cmbReportType()->setCurrentIndex(roFile);
    EXPECT_EQ(dialog.leReportTarget()->Text(), QString());
    TAutoReport saved;
    // Saving takes the type shown now and that type's own target, here an empty one. The save
    // itself refuses nothing; that is the job of ValidateInput.
    dialog.SaveToReport(saved);
    EXPECT_EQ(saved.Output, roFile);
    EXPECT_EQ(saved.Target, QString());
}

// The file dialog opens on the chosen format's files, with its extension, on the
// typed file or else on one in the documents folder.
TEST_F(AutoReportsGuiTest, TheFileDialogFollowsTheFormat)
{
    TfmAutoReportsEdit dialog;
    dialog.cmbReportType()->setCurrentIndex(roFile);
    const struct {
        int format;
        const char* first;
        const char* extension;
    } cases[] = {
        {rfHTM, "HTML|*.htm|", ".htm"}, {rfCSV, "CSV|*.csv|", ".csv"},   {rfTXT, "Plain text|*.txt|", ".txt"},
        {rfXML, "XML|*.xml|", ".xml"},  {rfJSON, "JSON|*.json|", ".json"},
    };
    // Works out the folder the dialog is expected to offer: the documents folder if it exists as a
    // folder, else the home folder. Without the fallback the test would fail on a machine that has
    // no documents folder.
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty() || !QFileInfo(documents).isDir())
        documents = QDir::homePath();
    for (const auto& c : cases) {
        dialog.cmbReportFormat()->setCurrentIndex(c.format);
        const QString filter = dialog.FileFilter();
        EXPECT_TRUE(filter.startsWith(QString::fromLatin1(c.first))) << filter.toStdString();
        // Every format stays on offer, once.
        for (const char* pattern : {"*.htm", "*.csv", "*.txt", "*.xml", "*.json"})
            EXPECT_EQ(filter.count(QString::fromLatin1(pattern)), 1) << filter.toStdString();
        EXPECT_EQ(dialog.FileExtension(), QString::fromLatin1(c.extension));
        QString offered;
        // The callback notes the offered name and then cancels, so the target field stays empty
        // and each round is offered the default name anew. With CSV chosen that is "Usage
        // Report.csv" in the folder found above.
        dialog.OnChooseFile = [&offered](QString& fileName) {
            offered = fileName;
            return false;
        };
        dialog.sbBrowseClick();
        EXPECT_EQ(offered, QDir(documents).filePath(QStringLiteral("Usage Report") + QString::fromLatin1(c.extension)));
    }
    // The loop left JSON chosen, so the typed name already fits the format. Its date macros must
    // reach the file dialog as typed and not filled in.
    dialog.leReportTarget()->SetText(QStringLiteral("/srv/reports/%yyyy%-%mm%.json"));
    QString offered;
    dialog.OnChooseFile = [&offered](QString& fileName) {
        offered = fileName;
        return false;
    };
    dialog.sbBrowseClick();
    EXPECT_EQ(offered, QStringLiteral("/srv/reports/%yyyy%-%mm%.json"));
    // In German the plain-text entry is the table's word.
    Lang().SetLanguage(QStringLiteral("German"));
    // The dialog was built in English, so a German filter shows that the text does not date from
    // the dialog's construction.
    dialog.cmbReportFormat()->setCurrentIndex(rfTXT);
    EXPECT_TRUE(dialog.FileFilter().startsWith(Lang().Translate(QStringLiteral("Plain text")) + QStringLiteral("|*.txt|")));
    Lang().SetLanguage(QStringLiteral("English"));
}

TEST_F(AutoReportsGuiTest, LoadAndSaveCarryEveryField)
{
    // Type, period, format, target and content all differ from what a new report has, so a field
    // that load or save forgets comes out as its default and fails the comparison.
    TAutoReport in;
    in.Output = roHttpPost;
    in.Period = rpMonthly;
    in.Format = rfJSON;
    in.Target = QStringLiteral("https://example.com/in");
    in.SetContent(rcApplications | rcDowntime);
    TfmAutoReportsEdit dialog;
    dialog.LoadFromReport(in);
    // The two content flags must come up as boxes 1 and 4; the exact comparison of GetContent at
    // the end also shows that no other box was ticked.
    EXPECT_TRUE(dialog.ContentItem(1)->isChecked());
    EXPECT_TRUE(dialog.ContentItem(4)->isChecked());
    TAutoReport out;
    dialog.SaveToReport(out);
    EXPECT_EQ(out.Output, roHttpPost);
    EXPECT_EQ(out.Period, rpMonthly);
    EXPECT_EQ(out.Format, rfJSON);
    EXPECT_EQ(out.Target, in.Target);
    EXPECT_EQ(out.GetContent(), rcApplications | rcDowntime);
}

TEST_F(AutoReportsGuiTest, EscapeCancelsAndEnterPressesOk)
{
    for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
        TfmAutoReportsEdit dialog;
        // Input that passes the check is needed for the Enter round: a refused OK would leave the
        // dialog open, and exec() would not return.
        dialog.leReportTarget()->SetText(QStringLiteral("boss@example.com"));
        dialog.ContentItem(0)->setChecked(true);
        // Set up before exec(), which blocks until the dialog closes; the timer fires inside the
        // dialog's own event loop. With the dialog as context object the call is dropped if the
        // dialog is already gone.
        QTimer::singleShot(50, &dialog, [&dialog, key] {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            // Sent to the widget with the focus, where a real key press would arrive. Qt passes a
            // key the widget ignores on to its parents, and so to the dialog.
            QApplication::sendEvent(dialog.focusWidget() ? dialog.focusWidget() : &dialog, &press);
        });
        const int result = dialog.exec();
        EXPECT_EQ(result, key == Qt::Key_Escape ? QDialog::Rejected : QDialog::Accepted) << key;
    }
}

// --- the page --------------------------------------------------------------------------

TEST_F(AutoReportsGuiTest, AddCancelledLeavesNoTraceAndAddedReportsShowTheirColumns)
{
    // With no report and no selection, adding is the only thing that can be done.
    EXPECT_TRUE(page->btAddReport()->isEnabled());
    for (QPushButton* b : {page->btUpdateReport(), page->btDeleteReport(), page->btTestReport()})
        EXPECT_FALSE(b->isEnabled());

    services->Edit = [](TAutoReport&) { return false; };
    page->acAddReportExecute();
    EXPECT_EQ(reports->Count(), 0);
    EXPECT_EQ(StoredRows(), 0);
    EXPECT_EQ(page->stAutoReports()->RootNodeCount(), 0u);

    AddReport(roHttpPost, QStringLiteral("https://example.com/in"));
    ASSERT_EQ(reports->Count(), 1);
    EXPECT_EQ(StoredRows(), 1);
    // The callback in AddReport sets no name, and still the added report must not have a null one.
    EXPECT_FALSE(reports->At(0)->Name.isNull());
    EXPECT_EQ(page->CellText(0, 0), QStringLiteral("HTTP POST"));
    EXPECT_EQ(page->CellText(0, 1), QStringLiteral("https://example.com/in"));
    EXPECT_EQ(page->CellText(0, 2), QStringLiteral("Daily"));
    EXPECT_EQ(page->CellText(0, 3), QStringLiteral("CSV"));
    // For a daily report added today this column shows tomorrow, in the short date form of the
    // locale.
    EXPECT_EQ(page->CellText(0, 4),
              QLocale().toString(ToQDate(Date() + 1), QLocale::ShortFormat));

    // An out-of-range stored value gives an empty cell.
    reports->At(0)->Format = 9;
    // The format was changed in memory alone, with no refresh of the page, so CellText must read
    // the report at each call.
    EXPECT_EQ(page->CellText(0, 3), QString());
}

TEST_F(AutoReportsGuiTest, UpdateEditsACopyAndDeleteRemovesRowAndReport)
{
    AddReport(roEmail, QStringLiteral("a@example.com"));
    page->SelectRow(0);
    for (QPushButton* b : {page->btUpdateReport(), page->btDeleteReport(), page->btTestReport()})
        EXPECT_TRUE(b->isEnabled());

    // Cancel keeps the report as it was, even though the dialog changed its copy.
    services->Edit = [](TAutoReport& r) {
        r.Target = QStringLiteral("changed@example.com");
        return false;
    };
    // The callback has already written the new target when it returns false, so the edit must have
    // been made on a copy.
    page->acUpdateReportExecute();
    EXPECT_EQ(reports->At(0)->Target, QStringLiteral("a@example.com"));
    services->Edit = [](TAutoReport& r) {
        r.Target = QStringLiteral("b@example.com");
        r.Period = rpWeekly;
        return true;
    };
    // Set to 3 so that the 0 below proves that an accepted edit clears the count of failures.
    reports->At(0)->Failures = 3;
    page->acUpdateReportExecute();
    EXPECT_EQ(reports->At(0)->Target, QStringLiteral("b@example.com"));
    EXPECT_EQ(reports->At(0)->Failures, 0);
    EXPECT_EQ(page->CellText(0, 2), QStringLiteral("Weekly"));
    // A second list is loaded from the same database: it sees only what was really written to the
    // table, not the state of the first list.
    TAutoReports stored([]() -> TQuellixDB& { return Database(); });
    stored.Load();
    ASSERT_EQ(stored.Count(), 1);
    EXPECT_EQ(stored.At(0)->Target, QStringLiteral("b@example.com"));

    // Selected again, so the deletion does not depend on whether the update kept the selection.
    page->SelectRow(0);
    page->acDeleteReportExecute();
    EXPECT_EQ(reports->Count(), 0);
    EXPECT_EQ(StoredRows(), 0);
    EXPECT_EQ(page->stAutoReports()->RootNodeCount(), 0u);
    EXPECT_FALSE(page->btDeleteReport()->isEnabled());
}

TEST_F(AutoReportsGuiTest, TestRunsOnAWorkerWithProgressAndReportsTheResult)
{
    AddReport(roFile, dir.filePath(QStringLiteral("test-%yyyy%.csv")));
    page->SelectRow(0);
    page->acTestReportExecute();
    // The action returns while the test still runs. No events have been handled since, so these
    // checks see the state the action itself has set.
    EXPECT_TRUE(page->TestRunning());
    EXPECT_FALSE(page->btTestReport()->isEnabled());
    EXPECT_FALSE(page->lbProgress()->isHidden());
    EXPECT_EQ(page->lbProgress()->text(), QStringLiteral("Running the report"));
    ASSERT_TRUE(WaitTest());
    // The file report names the file it wrote, its date macro filled in.
    const QString written = dir.filePath(QStringLiteral("test-%1.csv").arg(NowDateTime().date().year()));
    // Comparing the whole list also proves that exactly one message was shown.
    EXPECT_EQ(services->Infos,
              QStringList{QStringLiteral("Report completed\n\nThe report was written to %1.").arg(written)});
    EXPECT_TRUE(QFile::exists(written));
    EXPECT_TRUE(page->lbProgress()->isHidden());
    EXPECT_TRUE(page->btTestReport()->isEnabled());
    // A test changes neither the last run nor the running state.
    EXPECT_EQ(reports->At(0)->LastRun, 0);
    EXPECT_FALSE(reports->At(0)->Running);

    // Changed in the list alone, without an update action, as the test runs the report as it
    // stands there. The folder does not exist, so writing must fail.
    reports->At(0)->Target = dir.filePath(QStringLiteral("no/such/folder/r.csv"));
    page->acTestReportExecute();
    ASSERT_TRUE(WaitTest());
    // Fatal on purpose, because the next line reads the first entry.
    ASSERT_EQ(services->Errors.size(), 1);
    EXPECT_TRUE(services->Errors[0].startsWith(QStringLiteral("Error running report\n\n"))) << services->Errors[0].toStdString();
}

TEST_F(AutoReportsGuiTest, TheWindowStaysResponsiveDuringATestAndClosingThePageCancelsIt)
{
    TPythonServer http(QStringLiteral("url_server.py"), {});
    ASSERT_TRUE(http.Started()) << http.Error().toStdString();
    // A long time-out, so that closing the page is what ends the run further down and not the
    // time-out.
    services->Env.HttpTimeout = 30;
    AddReport(roHttpPost, QStringLiteral("http://127.0.0.1:%1/hang?token=secret").arg(http.Port()));
    page->SelectRow(0);
    page->acTestReportExecute();
    // Waits until the server has seen the request. From here on the worker is known to be inside
    // its HTTP call.
    ASSERT_FALSE(http.WaitRequest(QStringLiteral("/hang")).isEmpty());
    // The event loop runs on while the worker waits for the server.
    bool fired = false;
    // The timer can fire only if this thread's event loop gets to run. Had the action waited for
    // the server here, the flag would stay false until the loop gives up after 2 seconds.
    QTimer::singleShot(10, [&fired] { fired = true; });
    QElapsedTimer timer;
    timer.start();
    while (!fired && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(fired);
    EXPECT_TRUE(page->TestRunning());

    timer.restart();
    // Destroys the page, and with it the services, in the middle of a request. It must be back
    // within 5 seconds, far sooner than the time-out would allow, so the request has to be
    // cancelled.
    page.reset();
    EXPECT_LT(timer.elapsed(), 5000);
    // Anything the worker queued is delivered now, after the page is gone, and must not reach it.
    QCoreApplication::processEvents();
}

TEST_F(AutoReportsGuiTest, ASilentServerEndsTheTestWithTheTimeOutAndNoQuery)
{
    TPythonServer http(QStringLiteral("url_server.py"), {});
    ASSERT_TRUE(http.Started()) << http.Error().toStdString();
    // Short enough to pass well within the 20 seconds WaitTest allows, so the end comes from the
    // time-out.
    services->Env.HttpTimeout = 1;
    AddReport(roHttpPost, QStringLiteral("http://127.0.0.1:%1/hang?token=secret").arg(http.Port()));
    page->SelectRow(0);
    page->acTestReportExecute();
    ASSERT_TRUE(WaitTest());
    ASSERT_EQ(services->Errors.size(), 1);
    // The error names method, host, port and path. The query is cut off, since it may hold a
    // token, and the check below makes sure that its value appears nowhere in the message.
    EXPECT_TRUE(services->Errors[0].contains(QStringLiteral("HTTP POST http://127.0.0.1:%1/hang: 0").arg(http.Port())))
        << services->Errors[0].toStdString();
    EXPECT_FALSE(services->Errors[0].contains(QStringLiteral("secret")));
}

// --- looks ---------------------------------------------------------------------------------

TEST_F(AutoReportsGuiTest, DialogAndPageLookRightLightDarkAndInGerman)
{
    // Row 0 is a file report and row 1 an email report. The dialog is loaded from row 0, which is
    // why its target label is expected to read "File" later.
    AddReport(roFile, QStringLiteral("/home/me/Reports/net-%yyyy%-%mm%-%dd%.csv"));
    AddReport(roEmail, QStringLiteral("boss@example.com"));
    page->RefreshList();
    page->resize(640, 360);
    for (bool dark : {false, true}) {
        // Declared before the dialog, so the dialog is destroyed first and the look is put back
        // only after that.
        ScopedLook look(dark);
        TfmAutoReportsEdit dialog;
        dialog.LoadFromReport(*reports->At(0));
        dialog.show();
        TFormTranslator::TranslateForm(&dialog);
        const QImage image = Shot(dialog, dark ? "auto_report_edit_dark" : "auto_report_edit_light");
        // Over 1000 pixels must differ from the window colour, which catches an empty picture.
        EXPECT_GT(test::PixelsUnlike(image, image.rect(), dialog.palette().color(QPalette::Window)), 1000);
        const test::TTextsCheck dialogTexts = test::CheckTextsShow(dialog, image);
        // Guards the two checks after it: had no texts been found, both lists would be empty and
        // would pass without having tested anything.
        EXPECT_GT(dialogTexts.Texts, 8);
        EXPECT_EQ(dialogTexts.Unseen, QStringList()) << "dark " << dark;
        EXPECT_EQ(dialogTexts.SeenWhenHidden, QStringList()) << "texts in their background's colour, dark " << dark;

        page->show();
        TFormTranslator::TranslateForm(page.get());
        // A selected row brings the enabled buttons and the selection colours into the picture.
        page->SelectRow(1);
        QCoreApplication::processEvents();
        const QImage pageImage = Shot(*page, dark ? "auto_reports_page_dark" : "auto_reports_page_light");
        EXPECT_GT(test::PixelsUnlike(pageImage, pageImage.rect(), page->palette().color(QPalette::Window)), 1000);
        const test::TTextsCheck pageTexts = test::CheckTextsShow(*page, pageImage);
        EXPECT_GT(pageTexts.Texts, 8);
        EXPECT_EQ(pageTexts.Unseen, QStringList()) << "dark " << dark;
        EXPECT_EQ(pageTexts.SeenWhenHidden, QStringList()) << "texts in their background's colour, dark " << dark;
    }

    // The language changes while both are open: every text follows by key.
    TfmAutoReportsEdit dialog;
    dialog.LoadFromReport(*reports->At(0));
    dialog.show();
    TFormTranslator::TranslateForm(&dialog);
    Lang().SetLanguage(QStringLiteral("German"));
    // The list type is spelled out because the two pointers have different types and none could be
    // deduced. Each window goes through the same steps in the same order, and sendEvent delivers
    // at once, so the texts can be checked without waiting.
    for (QWidget* w : std::initializer_list<QWidget*>{&dialog, page.get()}) {
        SetTranslationMark(w, 1);
        TFormTranslator::TranslateForm(w);
        QEvent change(QEvent::LanguageChange);
        QApplication::sendEvent(w, &change);
    }
    EXPECT_EQ(dialog.windowTitle(), Lang().Translate(QStringLiteral("Add/Edit")));
    EXPECT_EQ(dialog.cgContent()->title(), Lang().Translate(QStringLiteral("Content")));
    EXPECT_EQ(dialog.leReportTarget()->EditLabel()->text(), Lang().Translate(QStringLiteral("File")));
    EXPECT_EQ(dialog.cmbReportFormat()->itemText(0), QStringLiteral("HTML"));
    EXPECT_EQ(page->btTestReport()->text(), Lang().Translate(QStringLiteral("Test")));
    EXPECT_EQ(page->CellText(0, 0), Lang().Translate(QStringLiteral("File")));
    // Makes the line above meaningful: if German had no entry for the word, both sides there could
    // be the English one.
    EXPECT_NE(page->CellText(0, 0), QStringLiteral("File"));
    QCoreApplication::processEvents();
    Shot(dialog, "auto_report_edit_german");
    Shot(*page, "auto_reports_page_german");
}

}  // namespace
}  // namespace quellix
