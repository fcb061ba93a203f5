// The settings' smaller dialogs driven as a user would: the peak-hours grid (its
// week-day mapping, clicks and drags, a save that rewrites only changed hours), the
// hidden settings (read back with limits when the window closes, a bad range
// refused), the adapters dialog (check marks on OK only, rename, delete of a router
// with its usage, an added router), the network selection (ticks keyed by the
// gateway's MAC through a change of network, rename kept on Cancel) and the e-mail
// settings (load, refusals, store, and the test send on a
// worker against a loopback SMTP server, with OK waiting and Cancel abandoning it).
#include "gui/adapters.h"
#include "gui/email_settings.h"
#include "gui/hidden_settings.h"
#include "gui/hour_display.h"
#include "gui/net_selection.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/net_selection.h"
#include "core/settings.h"
#include "general/email.h"
#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "gui/form_translation.h"
#include "support/modal.h"
#include "support/python_process.h"
#include "support/recording_display.h"
#include "support/sqlite_helpers.h"
#include "support/window_shots.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quellix {
namespace {

using test::QueryText;
using test::ScopedLook;
using test::ScopedRecordingDisplay;
using test::Shot;
using test::TPythonServer;
using test::WhenModal;

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        Lang().SetLanguage(QStringLiteral("English"));
        SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("Quellix.db3"))));
        FreeSettings();
    }
    void TearDown() override
    {
        EmailSender().WaitForPending();
        QCoreApplication::processEvents();
        Lang().SetLanguage(QStringLiteral("English"));
        FreeSettings();
        FreeDatabase();
    }

    QTemporaryDir dir;
    ScopedRecordingDisplay display;
};

// --- peak-hours grid ---------------------------------------------------------------------

TEST(HourDisplay, WeekDaysMapToRowsMondayFirst)
{
    // HOUR.WEEK_DAY counts from Sunday; the grid's rows from Monday.
    const int rowOfWeekDay[7] = {6, 0, 1, 2, 3, 4, 5};
    for (int weekDay = 0; weekDay < 7; ++weekDay) {
        EXPECT_EQ(THourDisplay::RowOfWeekDay(weekDay), rowOfWeekDay[weekDay]) << weekDay;
        EXPECT_EQ(THourDisplay::WeekDayOfRow(rowOfWeekDay[weekDay]), weekDay) << weekDay;
    }
}

class HourDisplayTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        grid.resize(700, 210);
        grid.show();
        grid.LoadFromDB(Database());
    }
    QPoint Centre(int row, int hour) const { return grid.CellRect(row, hour).center(); }
    QString Status(int weekDay, int hour)
    {
        return QueryText(Database(), QStringLiteral("SELECT STATUS FROM HOUR WHERE WEEK_DAY = %1 AND HOUR_DAY = %2")
                                         .arg(weekDay)
                                         .arg(hour));
    }

    THourDisplay grid;
};

TEST_F(HourDisplayTest, LoadsTheTableIntoMondayFirstRows)
{
    {
        TSQLiteLock lock(Database());
        Database().Exec(QStringLiteral("UPDATE HOUR SET STATUS = 'I' WHERE WEEK_DAY = 0 AND HOUR_DAY = 23"));
        Database().Exec(QStringLiteral("UPDATE HOUR SET STATUS = 'N' WHERE WEEK_DAY = 1 AND HOUR_DAY = 12"));
    }
    grid.LoadFromDB(Database());
    EXPECT_EQ(grid.GetCell(6, 23), hsIgnoreHour);  // Sunday 23:00
    EXPECT_EQ(grid.GetCell(0, 12), hsOffPeakHour);  // Monday noon
    EXPECT_EQ(grid.GetCell(0, 9), hsOnPeakHour);
    EXPECT_EQ(grid.GetCell(3, 3), hsOffPeakHour);  // the schema's nights
}

TEST_F(HourDisplayTest, SavesOnlyTheChangedHoursWithTheirWeekDay)
{
    EXPECT_EQ(grid.SaveToDB(Database()), 0);  // nothing clicked: nothing written
    int changes = 0;
    grid.OnChange = [&changes] { ++changes; };
    // Sunday 23:00 is the last row's last column: peak -> off-peak.
    QTest::mouseClick(&grid, Qt::LeftButton, {}, Centre(6, 23));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(grid.Modified());
    EXPECT_EQ(grid.GetCell(6, 23), hsOffPeakHour);
    EXPECT_EQ(grid.SaveToDB(Database()), 1);
    EXPECT_EQ(Status(0, 23), "N");
    EXPECT_EQ(Status(1, 23), "P");
    // Saved again without a change: Modified stays, but no row differs.
    EXPECT_TRUE(grid.Modified());
    EXPECT_EQ(grid.SaveToDB(Database()), 0);
    // Two more clicks, unmetered then peak: the table holds "N", so one row changes.
    QTest::mouseClick(&grid, Qt::LeftButton, {}, Centre(6, 23));
    QTest::mouseClick(&grid, Qt::LeftButton, {}, Centre(6, 23));
    EXPECT_EQ(grid.GetCell(6, 23), hsOnPeakHour);
    EXPECT_EQ(grid.SaveToDB(Database()), 1);
    EXPECT_EQ(Status(0, 23), "P");
}

TEST_F(HourDisplayTest, DraggingPaintsTheFirstClicksStatus)
{
    // Monday 10..13 are peak; the press makes 10 off-peak, the drag copies that.
    QTest::mousePress(&grid, Qt::LeftButton, {}, Centre(0, 10));
    for (int hour = 11; hour <= 13; ++hour)
        QTest::mouseMove(&grid, Centre(0, hour));
    QTest::mouseRelease(&grid, Qt::LeftButton, {}, Centre(0, 13));
    for (int hour = 10; hour <= 13; ++hour)
        EXPECT_EQ(grid.GetCell(0, hour), hsOffPeakHour) << hour;
    EXPECT_EQ(grid.GetCell(0, 14), hsOnPeakHour);
    // Hovering afterwards only describes the cell.
    QTest::mouseMove(&grid, Centre(1, 14));
    EXPECT_EQ(grid.GetCell(1, 14), hsOnPeakHour);
    EXPECT_TRUE(grid.HoverText().contains(QStringLiteral("14:00 - 14:59"))) << grid.HoverText().toStdString();
    EXPECT_TRUE(grid.HoverText().endsWith(QStringLiteral("Peak")));
    EXPECT_EQ(grid.SaveToDB(Database()), 4);
}

TEST_F(HourDisplayTest, SharedLinesBelongToTheEarlierHourAndTheLaterDay)
{
    const QRect a = grid.CellRect(2, 5);
    const QRect right = grid.CellRect(2, 6);
    const QRect below = grid.CellRect(3, 5);
    // Neighbours overlap: their outlines are one line.
    ASSERT_LE(right.left(), a.right());
    ASSERT_LE(below.top(), a.bottom());
    int row = -1;
    int hour = -1;
    ASSERT_TRUE(grid.HitTest(QPoint(right.left(), a.center().y()), row, hour));
    EXPECT_EQ(hour, 5);
    ASSERT_TRUE(grid.HitTest(QPoint(a.center().x(), below.top()), row, hour));
    EXPECT_EQ(row, 3);
    EXPECT_FALSE(grid.HitTest(QPoint(2, 2), row, hour));  // the day labels
}

TEST_F(HourDisplayTest, LegendDoubleClickChangesTheColourOnlyWhenConfirmed)
{
    (void)grid.grab();  // the legend's rectangles are those last painted
    const QColor before = grid.Color(hsOffPeakHour);
    bool confirm = false;
    grid.PickColor = [&confirm](QColor& color) {
        color = QColor(1, 2, 3);
        return confirm;
    };
    const QPoint swatch = grid.LegendRect(hsOffPeakHour).center();
    QTest::mouseDClick(&grid, Qt::LeftButton, {}, swatch);
    EXPECT_EQ(grid.Color(hsOffPeakHour), before);
    confirm = true;
    QTest::mouseDClick(&grid, Qt::LeftButton, {}, swatch);
    EXPECT_EQ(grid.Color(hsOffPeakHour), QColor(1, 2, 3));
    EXPECT_FALSE(grid.Modified());  // colours are settings, not cells
}

TEST_F(HourDisplayTest, PaintsLightAndDarkWithTheNowMarker)
{
    SetClockFixed(QDateTime(QDate(2026, 3, 4), QTime(15, 30)));  // a Wednesday
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        THourDisplay shown;
        shown.resize(640, 200);
        shown.LoadFromDB(Database());
        const QImage image = Shot(shown, dark ? QStringLiteral("hour_display_dark") : QStringLiteral("hour_display_light"));
        // The marker: black in the middle of Wednesday 15:00, off-peak colour elsewhere.
        const QRect cell = shown.CellRect(2, 15);
        EXPECT_EQ(image.pixelColor(cell.center()), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(shown.CellRect(2, 3).center()), shown.Color(hsOffPeakHour));
    }
    ResetClock();
}

// --- hidden settings ------------------------------------------------------------------

TEST(HiddenSettings, ValuesAreReadBackWithinTheirLimits)
{
    using H = TfmHiddenSettings;
    struct Case { int row; const char* text; const char* stored; } cases[] = {
        {H::hrGraphDataPeriod, "0", "1"},
        {H::hrGraphDataPeriod, "99999", "3600"},
        {H::hrGraphDataPeriod, "-5", "1"},
        {H::hrGraphDataPeriod, "abc", "1"},
        {H::hrGraphDataPeriod, "60", "60"},
        {H::hrMeanSamples, "x", "5"},
        {H::hrMeanSamples, "0", "5"},
        {H::hrMeanSamples, "-3", "5"},
        {H::hrMeanSamples, "12", "12"},
        {H::hrNumberOfDecimals, "two", "0"},
        {H::hrNumberOfDecimals, "2", "2"},
        {H::hrSmoothGraph, "False", "False"},
        {H::hrSmoothGraph, "false", "False"},
        {H::hrSmoothGraph, "0", "False"},
        {H::hrSmoothGraph, "maybe", "True"},
        {H::hrThousandSeparator, "False", "False"},
        {H::hrOriginAxis, "", "True"},
        {H::hrGraphDataFile, "/tmp/graph.csv", "/tmp/graph.csv"},
        {H::hrCustomRanges, "10.0.0.0/8", "10.0.0.0/8"},
    };
    for (const Case& c : cases) {
        THidden hidden;
        H::ReadRow(c.row, QString::fromLatin1(c.text), hidden);
        EXPECT_EQ(H::RowText(c.row, hidden), QString::fromLatin1(c.stored)) << H::RowKey(c.row).toStdString() << " "
                                                                            << c.text;
    }
}

TEST_F(DialogTest, HiddenSettingsWriteBackWhenClosedAnyWay)
{
    THidden hidden;
    hidden.SmoothGraph = true;
    hidden.MeanSamples = 5;
    hidden.GraphDataPeriod = 1;
    hidden.ThousandSeparator = true;
    hidden.OriginAxis = true;
    // There is no OK or Cancel: Escape and closing the window both keep the edits.
    for (int key : {int(Qt::Key_Escape), 0}) {
        WhenModal<TfmHiddenSettings>([key](TfmHiddenSettings* form) {
            QTableWidget* grid = form->veHiddenSettings();
            EXPECT_EQ(grid->rowCount(), TfmHiddenSettings::hrCount);
            EXPECT_EQ(grid->item(0, 0)->text(), "Smooth graph");
            EXPECT_FALSE(grid->item(TfmHiddenSettings::hrGraphDataPeriod, 1)->font().bold());
            grid->item(TfmHiddenSettings::hrGraphDataPeriod, 1)->setText(QStringLiteral("99999"));
            grid->item(TfmHiddenSettings::hrMeanSamples, 1)->setText(QStringLiteral("many"));
            grid->item(TfmHiddenSettings::hrSmoothGraph, 1)->setText(QStringLiteral("False"));
            // Values off their defaults are bold.
            EXPECT_TRUE(grid->item(TfmHiddenSettings::hrGraphDataPeriod, 1)->font().bold());
            EXPECT_TRUE(grid->item(TfmHiddenSettings::hrSmoothGraph, 0)->font().bold());
            if (key)
                QTest::keyClick(form, static_cast<Qt::Key>(key));
            else
                form->close();
        });
        TfmHiddenSettings form(hidden);
        form.exec();
        EXPECT_EQ(hidden.GraphDataPeriod, 3600) << key;
        EXPECT_EQ(hidden.MeanSamples, 5u) << key;
        EXPECT_FALSE(hidden.SmoothGraph) << key;
        hidden.SmoothGraph = true;
        hidden.GraphDataPeriod = 1;
    }
}

TEST_F(DialogTest, HiddenSettingsRefuseABadRangeAndKeepTheOldOne)
{
    THidden hidden;
    hidden.CustomRanges = QStringLiteral("10.0.0.0/8");
    QString error;
    EXPECT_FALSE(TfmHiddenSettings::CheckRanges(QStringLiteral("10.0.0.0/8, nonsense"), error));
    EXPECT_TRUE(error.contains(QStringLiteral("nonsense"))) << error.toStdString();
    EXPECT_TRUE(TfmHiddenSettings::CheckRanges(QStringLiteral("192.168.1.1-192.168.1.9"), error));

    TfmHiddenSettings form(hidden);
    form.show();
    QTableWidget* grid = form.veHiddenSettings();
    const QModelIndex index = grid->model()->index(TfmHiddenSettings::hrCustomRanges, 1);
    grid->setCurrentIndex(index);  // opens the cell's editor: editing is always on
    auto* editor = grid->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("nonsense"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the view commits an editor's text queued
    ASSERT_EQ(display.Log->Messages.size(), 1u);
    EXPECT_TRUE(display.Log->Messages[0].second.contains(QStringLiteral("nonsense")));
    EXPECT_EQ(grid->item(TfmHiddenSettings::hrCustomRanges, 1)->text(), "10.0.0.0/8");
    form.close();
    EXPECT_EQ(hidden.CustomRanges, "10.0.0.0/8");
}

TEST_F(DialogTest, HiddenSettingsLookLightAndDark)
{
    THidden hidden;
    hidden.GraphDataPeriod = 30;
    hidden.SmoothGraph = true;
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        TfmHiddenSettings form(hidden);
        form.show();
        TFormTranslator::TranslateForm(&form);
        const QImage image = Shot(form, dark ? "hidden_settings_dark" : "hidden_settings_light");
        EXPECT_GT(test::PixelsUnlike(image, image.rect(), form.palette().color(QPalette::Window)), 1000);
    }
}

// --- e-mail settings ----------------------------------------------------------------------

// A loopback port that accepts connections (the kernel completes them from the
// backlog) but never answers: a mail transfer to it hangs until cancelled.
class SilentListener {
public:
    SilentListener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(m_fd, 4) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            m_port = ntohs(addr.sin_port);
    }
    ~SilentListener() { close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class EmailSettingsTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        TSettings& s = Settings();
        s.SmtpAuto = false;
        s.SmtpHost = QStringLiteral("mail.example.org:2525");
        s.SmtpUser = QStringLiteral("mailer");
        s.SmtpPass = QStringLiteral("s3cret");
        s.SmtpConn = kSmtpStartTLS;
    }
};

TEST_F(EmailSettingsTest, LoadsEnablesAndStores)
{
    TfmEmailSettings dialog;
    dialog.LoadFrom(Settings(), QStringLiteral("me@example.org"));
    EXPECT_EQ(dialog.leSmtpHost()->Text(), "mail.example.org:2525");
    EXPECT_EQ(dialog.leSmtpAddr()->Text(), "me@example.org");
    EXPECT_EQ(dialog.cmbSmtpConn()->currentIndex(), kSmtpStartTLS);
    EXPECT_EQ(dialog.leSmtpPass()->Edit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.leSmtpHost()->isEnabled());
    EXPECT_TRUE(dialog.btTest()->isEnabled());
    // Automatic settings: the SMTP fields go grey, the address stays.
    dialog.cbSmtpAuto()->setChecked(true);
    for (QWidget* w : {static_cast<QWidget*>(dialog.leSmtpHost()), static_cast<QWidget*>(dialog.leSmtpUser()),
                       static_cast<QWidget*>(dialog.leSmtpPass()), static_cast<QWidget*>(dialog.cmbSmtpConn())})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(dialog.leSmtpAddr()->isEnabled());
    // Test needs an address with "@", and a server unless automatic.
    dialog.leSmtpHost()->SetText(QString());
    EXPECT_TRUE(dialog.btTest()->isEnabled());
    dialog.leSmtpAddr()->SetText(QStringLiteral("nobody"));
    EXPECT_FALSE(dialog.btTest()->isEnabled());
    dialog.leSmtpAddr()->SetText(QStringLiteral("a@b"));
    dialog.cbSmtpAuto()->setChecked(false);
    EXPECT_FALSE(dialog.btTest()->isEnabled());

    dialog.leSmtpHost()->SetText(QStringLiteral("[::1]:587"));
    dialog.cmbSmtpConn()->setCurrentIndex(kSmtpTLS);
    TSettings& s = Settings();
    QString address;
    dialog.StoreTo(s, address);
    EXPECT_EQ(address, "a@b");
    EXPECT_EQ(s.SmtpHost, "[::1]:587");
    EXPECT_EQ(s.SmtpConn, kSmtpTLS);
    TEmailSettings mail;
    s.GetEmailSettings(mail);
    EXPECT_EQ(mail.Host, "::1");
    EXPECT_EQ(mail.Port, 587);
}

TEST_F(EmailSettingsTest, OkRefusesMissingFieldsAndBadServersWithAMessage)
{
    struct Case { bool automatic; const char* host; const char* address; const char* message; } cases[] = {
        {false, "", "me@x.org", "SMTP server is required"},
        {false, "mail.x.org", "", "Email address is required"},
        {false, "mail.x.org:70000", "me@x.org",
         "The SMTP server must be a host or address, optionally followed by a colon and a port from 1 to 65535"},
        {false, "mail x.org", "me@x.org",
         "The SMTP server must be a host or address, optionally followed by a colon and a port from 1 to 65535"},
        {true, "", "me@x.org", nullptr},  // the disabled server is not required
        {false, "mail.x.org:2525", "me@x.org", nullptr},
        {false, "2001:db8::1", "me@x.org", nullptr},
    };
    for (const Case& c : cases) {
        display.Log->Messages.clear();
        TfmEmailSettings dialog;
        dialog.cbSmtpAuto()->setChecked(c.automatic);
        dialog.leSmtpHost()->SetText(QString::fromLatin1(c.host));
        dialog.leSmtpAddr()->SetText(QString::fromLatin1(c.address));
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Return);  // Enter presses OK
        if (c.message) {
            EXPECT_TRUE(dialog.isVisible()) << c.host;
            EXPECT_EQ(display.Log->Texts(), QStringList{QString::fromLatin1(c.message)}) << c.host;
        } else {
            EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.host;
            EXPECT_TRUE(display.Log->Messages.empty()) << c.host;
        }
    }
}

TEST_F(EmailSettingsTest, ExecuteStoresOnlyOnOk)
{
    QString address = QStringLiteral("old@x.org");
    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) {
        dialog->leSmtpHost()->SetText(QStringLiteral("other.example.org"));
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(TfmEmailSettings::Execute(address));
    EXPECT_EQ(address, "old@x.org");
    EXPECT_EQ(Settings().SmtpHost, "mail.example.org:2525");

    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) {
        EXPECT_EQ(dialog->leSmtpAddr()->Text(), "old@x.org");
        dialog->leSmtpHost()->SetText(QStringLiteral("other.example.org"));
        dialog->leSmtpAddr()->SetText(QStringLiteral("new@x.org"));
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    EXPECT_TRUE(TfmEmailSettings::Execute(address));
    EXPECT_EQ(address, "new@x.org");
    EXPECT_EQ(Settings().SmtpHost, "other.example.org");
    // Saved, not only changed in memory.
    EXPECT_EQ(QueryText(Database(), QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SmtpHost'")),
              "other.example.org");
}

TEST_F(EmailSettingsTest, TestSendRunsOnAWorkerAgainstALoopbackServer)
{
    TPythonServer server(QStringLiteral("smtp_server.py"), QStringList{"--mode", "plain"});
    ASSERT_TRUE(server.Started()) << server.Error().toStdString();
    TfmEmailSettings dialog;
    dialog.leSmtpHost()->SetText(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    dialog.leSmtpAddr()->SetText(QStringLiteral("me@example.org"));
    dialog.cmbSmtpConn()->setCurrentIndex(kSmtpRegular);
    dialog.show();
    QTest::mouseClick(dialog.btTest(), Qt::LeftButton);
    // The click returned at once; the transfer runs elsewhere.
    EXPECT_TRUE(dialog.TestRunning());
    EXPECT_TRUE(dialog.lbProgress()->isVisible());
    EXPECT_FALSE(dialog.btTest()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.TestRunning(); }, 20000));
    EXPECT_EQ(display.Log->Texts(), QStringList{"Email sent successfully"});
    EXPECT_FALSE(dialog.lbProgress()->isVisible());
    const QJsonObject message = server.WaitEvent(QStringLiteral("message"));
    EXPECT_EQ(message.value("subject").toString(), "Test message from Quellix");
    EXPECT_EQ(message.value("rcpt_tos").toArray().first().toString(), "me@example.org");
}

TEST_F(EmailSettingsTest, AFailedTestShowsTheSendersError)
{
    TfmEmailSettings dialog;
    dialog.leSmtpHost()->SetText(QStringLiteral("127.0.0.1:%1").arg(test::ClosedLoopbackPort()));
    dialog.leSmtpAddr()->SetText(QStringLiteral("me@example.org"));
    dialog.acTestExecute();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.TestRunning(); }, 20000));
    ASSERT_EQ(display.Log->Messages.size(), 1u);
    const QString prefix = QStringLiteral("Email sending failed\n\n");
    EXPECT_EQ(display.Log->Messages[0].first, mkError);
    EXPECT_TRUE(display.Log->Messages[0].second.startsWith(prefix)) << display.Log->Messages[0].second.toStdString();
    EXPECT_GT(display.Log->Messages[0].second.size(), prefix.size());  // the sender's own reason follows
}

TEST_F(EmailSettingsTest, OkWaitsForARunningTestAndCancelAbandonsIt)
{
    SilentListener listener;
    ASSERT_GT(listener.Port(), 0);
    {
        // OK while the test hangs: the dialog stays open with the progress shown.
        TfmEmailSettings dialog;
        dialog.leSmtpHost()->SetText(QStringLiteral("127.0.0.1:%1").arg(listener.Port()));
        dialog.leSmtpAddr()->SetText(QStringLiteral("me@example.org"));
        dialog.show();
        dialog.acTestExecute();
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.lbProgress()->text(), "Waiting for the test message to finish...");
        EXPECT_FALSE(dialog.fmModalControls()->btOK()->isEnabled());
        // Cancel (Escape) ends the dialog and the transfer without waiting for it.
        QElapsedTimer timer;
        timer.start();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EmailSender().WaitForPending();
        EXPECT_LT(timer.elapsed(), 5000);
        QCoreApplication::processEvents();
        EXPECT_TRUE(display.Log->Messages.empty());  // an abandoned test reports nothing
    }
}

TEST_F(EmailSettingsTest, LooksRightLightDarkAndAfterALanguageSwitch)
{
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        TfmEmailSettings shown;
        shown.LoadFrom(Settings(), QStringLiteral("me@example.org"));
        shown.show();
        TFormTranslator::TranslateForm(&shown);
        const QImage image = Shot(shown, dark ? "email_settings_dark" : "email_settings_light");
        EXPECT_GT(test::PixelsUnlike(image, image.rect(), shown.palette().color(QPalette::Window)), 1000);
        EXPECT_EQ(image.pixelColor(5, 5), shown.palette().color(QPalette::Window));
    }
    TfmEmailSettings dialog;
    dialog.LoadFrom(Settings(), QStringLiteral("me@example.org"));
    dialog.show();
    TFormTranslator::TranslateForm(&dialog);
    // The language changes while the dialog is open: every text follows by key.
    Lang().SetLanguage(QStringLiteral("German"));
    SetTranslationMark(&dialog, 1);
    TFormTranslator::TranslateForm(&dialog);
    EXPECT_EQ(dialog.windowTitle(), Lang().Translate(QStringLiteral("Email Settings")));
    EXPECT_NE(dialog.windowTitle(), "Email Settings");
    EXPECT_EQ(dialog.leSmtpHost()->EditLabel()->text(), Lang().Translate(QStringLiteral("SMTP server")));
    EXPECT_EQ(dialog.cmbSmtpConn()->itemText(1),
              Lang().Translate(QStringLiteral("Secure to standard port (STARTTLS)")));
    EXPECT_EQ(dialog.btTest()->text(), Lang().Translate(QStringLiteral("Test")));
    QCoreApplication::processEvents();
    Shot(dialog, "email_settings_german");
    Lang().SetLanguage(QStringLiteral("English"));
    SetTranslationMark(&dialog, 1);
    TFormTranslator::TranslateForm(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Email Settings");
}

// --- adapters dialog ---------------------------------------------------------------------

// The real registry of the test and the real database; only the input box, the
// details and the graph-menu notice are the test's.
class TestAdaptersServices : public TAdaptersServices {
public:
    TAdapterListEx List;
    QStringList Answers;  // the input box's answers, in order; none: cancelled
    QStringList Prompts;
    int Changes = 0;
    bool FailDelete = false;

    TAdapterListEx& Adapters() override { return List; }
    void DeleteAdapterRow(const QString& name) override
    {
        if (FailDelete)
            throw std::runtime_error("disk I/O error");
        TAdaptersServices::DeleteAdapterRow(name);
    }
    bool AskText(QWidget*, const QString& title, const QString& prompt, QString& text) override
    {
        Prompts << title + "/" + prompt + "/" + text;
        if (Answers.isEmpty())
            return false;
        text = Answers.takeFirst();
        return true;
    }
    bool GetDetails(const TAdapterItem& item, QString& text) override
    {
        if (item.Kind != akInterface)
            return false;
        text = QStringLiteral("192.0.2.7, 2001:db8::7");
        return true;
    }
    void AdaptersChanged() override { ++Changes; }
};

// A router's configuration text; its target is loopback, should it ever start.
const QString kRouterName =
    QStringLiteral(R"({"wanifname":"eth1","target":"127.0.0.1","version":2,"community":"public"})");

class AdaptersDialogTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        Add(akInterface, QStringLiteral("eth0"), QStringLiteral("Ethernet"), true);
        Add(akSnmpRouter, kRouterName, QStringLiteral("127.0.0.1 eth1"), false);
        // Inactive: an active one would start the per-application counting.
        Add(akApplications, ApplicationsAdapterName(), QString(), false);
    }
    TAdapterItem* Add(TAdapterKind kind, const QString& name, const QString& description, bool active)
    {
        std::unique_ptr<TAdapterItem> item = services.List.NewItem();
        item->Kind = kind;
        item->Name = name;
        item->Description = description;
        TAdapterItem* added = services.List.Add(std::move(item));
        if (active)
            added->SetActive(true);
        return added;
    }
    QStringList RowTexts(const TfmAdapters& dialog) const
    {
        QStringList texts;
        for (int i = 0; i < dialog.clAdapters()->count(); ++i)
            texts << dialog.clAdapters()->item(i)->text();
        return texts;
    }

    TestAdaptersServices services;
};

TEST_F(AdaptersDialogTest, ListsEverySourceButApplicationsAndDeletesOnlyRouters)
{
    TfmAdapters dialog(&services);
    EXPECT_EQ(RowTexts(dialog), (QStringList{"Ethernet", "127.0.0.1 eth1"}));
    EXPECT_EQ(dialog.clAdapters()->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(dialog.clAdapters()->item(1)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(dialog.acRename()->isEnabled());  // nothing selected
    EXPECT_EQ(dialog.btRouter(), nullptr);         // no router choice installed
    dialog.clAdapters()->setCurrentRow(0);
    EXPECT_TRUE(dialog.acRename()->isEnabled());
    EXPECT_FALSE(dialog.acDeleteAdapter()->isEnabled());
    EXPECT_EQ(dialog.DetailsText(), "IP address: 192.0.2.7, 2001:db8::7");
    dialog.clAdapters()->setCurrentRow(1);
    EXPECT_TRUE(dialog.acDeleteAdapter()->isEnabled());
    EXPECT_EQ(dialog.DetailsText(), "");  // an inactive router has no details
}

TEST_F(AdaptersDialogTest, CheckMarksApplyOnOkOnlyWhileRenamesStayAfterCancel)
{
    TAdapterItem* eth0 = services.List.Find(akInterface, QStringLiteral("eth0"));
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        TfmAdapters dialog(&services);
        dialog.show();
        dialog.clAdapters()->item(0)->setCheckState(Qt::Unchecked);
        dialog.clAdapters()->setCurrentRow(0);
        services.Answers = {key == Qt::Key_Escape ? QStringLiteral("Office") : QStringLiteral("Office LAN")};
        dialog.acRenameExecute();
        EXPECT_EQ(dialog.clAdapters()->item(0)->text(), eth0->Description);
        QTest::keyClick(&dialog, key);
        EXPECT_EQ(eth0->Active(), key == Qt::Key_Escape) << key;
        EXPECT_EQ(eth0->Description, key == Qt::Key_Escape ? "Office" : "Office LAN") << key;
        eth0->SetActive(true);
    }
    EXPECT_EQ(services.Prompts, (QStringList{"Rename/Connection/Ethernet", "Rename/Connection/Office"}));
    // The registry still holds every item, none freed by the dialogs.
    EXPECT_EQ(services.List.Count(), 3);
}

TEST_F(AdaptersDialogTest, DeletingARouterDeletesItsRowAndUsageFirst)
{
    Database().UpsertAdapters({{kRouterName, QStringLiteral("127.0.0.1 eth1"), akSnmpRouter, true}}, Now());
    Database().AddUser(QStringLiteral("alice"));
    Database().AddHourUsage(QStringLiteral("alice"), Date(), 10, {{kRouterName, 1000, 2000}});
    const QString countUsage = QStringLiteral("SELECT COUNT(*) FROM USAGE");
    ASSERT_EQ(QueryText(Database(), countUsage), "1");

    TfmAdapters dialog(&services);
    dialog.clAdapters()->setCurrentRow(1);
    display.Log->Answer = false;  // "No": nothing happens
    dialog.acDeleteAdapterExecute();
    ASSERT_EQ(display.Log->Messages.size(), 1u);
    EXPECT_EQ(display.Log->Messages[0].first, mkYesNo);
    EXPECT_EQ(dialog.clAdapters()->count(), 2);
    EXPECT_EQ(QueryText(Database(), countUsage), "1");

    // A failing delete leaves the source in place, still listed.
    display.Log->Answer = true;
    services.FailDelete = true;
    EXPECT_THROW(dialog.acDeleteAdapterExecute(), std::runtime_error);
    EXPECT_NE(services.List.Find(akSnmpRouter, kRouterName), nullptr);
    EXPECT_EQ(dialog.clAdapters()->count(), 2);

    services.FailDelete = false;
    dialog.acDeleteAdapterExecute();
    EXPECT_EQ(services.List.Find(akSnmpRouter, kRouterName), nullptr);
    EXPECT_EQ(RowTexts(dialog), QStringList{"Ethernet"});
    EXPECT_EQ(QueryText(Database(), QStringLiteral("SELECT COUNT(*) FROM ADAPTER WHERE KIND = 1")), "0");
    EXPECT_EQ(QueryText(Database(), countUsage), "0");
    EXPECT_GE(services.Changes, 1);
    // OK after the delete touches only what is left.
    dialog.show();
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(AdaptersDialogTest, AnAddedRouterIsListedOnceAndStaysInactiveAfterCancel)
{
    const QString config = QStringLiteral(R"({"udn":"uuid:gw-1","name":"Gateway"})");
    int asked = 0;
    TfmAdapters dialog(&services, [&](QWidget*, QString& c, QString& description, TAdapterKind& kind) {
        ++asked;
        c = config;
        description = QStringLiteral("Gateway WANIPConn1");
        kind = akUPnPRouter;
        return true;
    });
    ASSERT_NE(dialog.btRouter(), nullptr);
    dialog.RouterMonitoringClick();
    dialog.RouterMonitoringClick();  // the same router again: selected, not added
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(RowTexts(dialog), (QStringList{"Ethernet", "127.0.0.1 eth1", "Gateway WANIPConn1"}));
    EXPECT_EQ(dialog.clAdapters()->currentRow(), 2);
    EXPECT_EQ(dialog.clAdapters()->item(2)->checkState(), Qt::Checked);
    TAdapterItem* added = services.List.Find(akUPnPRouter, config);
    ASSERT_NE(added, nullptr);
    EXPECT_FALSE(added->Active());
    dialog.clAdapters()->item(2)->setCheckState(Qt::Unchecked);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(services.List.Find(akUPnPRouter, config), added);
    EXPECT_FALSE(added->Active());
}

TEST_F(AdaptersDialogTest, LooksRightLightAndDark)
{
    const auto selector = [](QWidget*, QString&, QString&, TAdapterKind&) { return false; };
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        TfmAdapters shown(&services, selector);
        shown.clAdapters()->setCurrentRow(0);
        shown.show();
        TFormTranslator::TranslateForm(&shown);
        const QImage image = Shot(shown, dark ? "adapters_dark" : "adapters_light");
        EXPECT_GT(test::PixelsUnlike(image, image.rect(), shown.palette().color(QPalette::Window)), 1000);
        EXPECT_EQ(image.pixelColor(5, 5), shown.palette().color(QPalette::Window));
    }
    TfmAdapters dialog(&services, selector);
    dialog.clAdapters()->setCurrentRow(0);
    dialog.show();
    TFormTranslator::TranslateForm(&dialog);
    Lang().SetLanguage(QStringLiteral("French"));
    SetTranslationMark(&dialog, 1);
    TFormTranslator::TranslateForm(&dialog);
    EXPECT_EQ(dialog.windowTitle(), Lang().Translate(QStringLiteral("All Connections")));
    EXPECT_EQ(dialog.btRouter()->text(), Lang().Translate(QStringLiteral("Router Monitoring")));
    EXPECT_EQ(dialog.clAdapters()->item(0)->text(), "Ethernet");  // names are data
    EXPECT_EQ(dialog.DetailsText(), Lang().Translate(QStringLiteral("IP address")) + ": 192.0.2.7, 2001:db8::7");
    QCoreApplication::processEvents();  // the button row's layout follows the longer captions
    const QImage french = Shot(dialog, "adapters_french");
    EXPECT_GE(dialog.btRouter()->width(), dialog.btRouter()->sizeHint().width());
}

// --- network selection ---------------------------------------------------------------------

class TestNetServices : public TNetSelectionServices {
public:
    TNetSelectionDict Dict;
    QList<THWAddr> Gateways;
    std::function<void()> Changed;
    QStringList Answers;

    TNetSelectionDict& Networks() override { return Dict; }
    QList<THWAddr> CurrentGateways() override { return Gateways; }
    void WatchNetworks(QObject*, std::function<void()> onChange) override { Changed = std::move(onChange); }
    bool AskText(QWidget*, const QString&, const QString&, QString& text) override
    {
        if (Answers.isEmpty())
            return false;
        text = Answers.takeFirst();
        return true;
    }
};

THWAddr Mac(const char* text)
{
    return HWAddrFromStr(QString::fromLatin1(text));
}

class NetSelectionTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        Add("20:00:00:00:00:0a", "Home", true);
        Add("30:00:00:00:00:0b", "", false);
        services.Gateways = {Mac("30:00:00:00:00:0b")};
    }
    void Add(const char* mac, const char* name, bool enabled)
    {
        auto item = std::make_unique<TNetSelectionItem>();
        item->HWAddr = Mac(mac);
        item->Name = QString::fromLatin1(name);
        item->Enabled = enabled;
        item->LastSeen = Date();
        services.Dict.Add(std::move(item));
    }
    bool Enabled(const char* mac) { return services.Dict.Find(Mac(mac))->Enabled; }
    int RowOf(const TfmNetSelection& dialog, const char* mac) const
    {
        for (int row = 0; row < dialog.RowCount(); ++row)
            if (dialog.RowMac(row) == Mac(mac))
                return row;
        return -1;
    }

    TestNetServices services;
};

TEST_F(NetSelectionTest, ShowsNamesMacsAndTheCurrentNetwork)
{
    TfmNetSelection dialog(&services);
    ASSERT_EQ(dialog.RowCount(), 2);
    const int home = RowOf(dialog, "20:00:00:00:00:0a");
    const int other = RowOf(dialog, "30:00:00:00:00:0b");
    EXPECT_EQ(dialog.CellText(home, 0), "Home");
    EXPECT_EQ(dialog.CellText(other, 0), "Unnamed");
    EXPECT_EQ(dialog.CellText(other, 1), "30-00-00-00-00-0B");
    EXPECT_FALSE(dialog.CellText(home, 2).isEmpty());
    EXPECT_TRUE(dialog.RowChecked(home));
    EXPECT_FALSE(dialog.RowChecked(other));
    EXPECT_TRUE(dialog.RowIsCurrent(other));
    EXPECT_FALSE(dialog.RowIsCurrent(home));
    dialog.SetSelection(1);
    EXPECT_EQ(dialog.Selection(), 1);
}

TEST_F(NetSelectionTest, TicksStayWithTheirNetworkWhenTheListChanges)
{
    TfmNetSelection dialog(&services);
    dialog.show();
    dialog.SetRowChecked(RowOf(dialog, "20:00:00:00:00:0a"), false);
    dialog.SetRowChecked(RowOf(dialog, "30:00:00:00:00:0b"), true);
    // The computer moves to a network never seen, whose MAC sorts first: every
    // row moves down by one.
    services.Gateways = {Mac("10:00:00:00:00:01")};
    ASSERT_TRUE(services.Changed);
    services.Changed();
    QCoreApplication::processEvents();  // the change is handled as a queued step
    ASSERT_EQ(dialog.RowCount(), 3);
    EXPECT_EQ(RowOf(dialog, "10:00:00:00:00:01"), 0);
    EXPECT_TRUE(dialog.RowIsCurrent(0));
    EXPECT_FALSE(dialog.RowChecked(RowOf(dialog, "10:00:00:00:00:01")));
    EXPECT_FALSE(dialog.RowChecked(RowOf(dialog, "20:00:00:00:00:0a")));
    EXPECT_TRUE(dialog.RowChecked(RowOf(dialog, "30:00:00:00:00:0b")));
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(Enabled("20:00:00:00:00:0a"));
    EXPECT_TRUE(Enabled("30:00:00:00:00:0b"));
    EXPECT_FALSE(Enabled("10:00:00:00:00:01"));
}

TEST_F(NetSelectionTest, CancelKeepsTheOldTicksButKeepsARename)
{
    {
        TfmNetSelection dialog(&services);
        dialog.show();
        const int other = RowOf(dialog, "30:00:00:00:00:0b");
        dialog.SetRowChecked(other, true);
        services.Answers = {QStringLiteral("Office")};
        dialog.RenameRow(other);
        EXPECT_EQ(dialog.CellText(other, 0), "Office");
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_TRUE(services.Changed);
    }
    EXPECT_FALSE(Enabled("30:00:00:00:00:0b"));
    EXPECT_EQ(services.Dict.Find(Mac("30:00:00:00:00:0b"))->Name, "Office");
    EXPECT_FALSE(services.Changed);  // the dialog stopped listening when it went
}

TEST_F(NetSelectionTest, LooksRightLightAndDark)
{
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        TfmNetSelection dialog(&services);
        dialog.show();
        TFormTranslator::TranslateForm(&dialog);
        const QImage image = Shot(dialog, dark ? "net_selection_dark" : "net_selection_light");
        EXPECT_GT(test::PixelsUnlike(image, image.rect(), dialog.palette().color(QPalette::Window)), 1000);
        EXPECT_EQ(image.pixelColor(5, 5), dialog.palette().color(QPalette::Window));
    }
}

}  // namespace
}  // namespace quellix
