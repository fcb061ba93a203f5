// The speed test window and its schedule dialog: the rating, the list's texts under
// both speed types, a whole test against the loopback stand-in of the service (the
// gauge during it, the new row after it, the retry question when nothing was stored),
// the dialog's rule for the minutes, Escape and Enter, and a language switch while
// the window is open. QX_SAVE_IMAGES=<folder> keeps the window's pictures, light and
// dark, during and after a test.
#include "gui/speed_test_window.h"

#include "core/formatter.h"
#include "core/settings.h"
#include "core/speed_test_auto.h"
#include "general/date_time.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "gui/controls/state_switch.h"
#include "gui/form_translation.h"
#include "gui/controls/qt_colors.h"
#include "gui/speed_test_schedule.h"
#include "smarttree/header.h"
#include "support/gauge_texts.h"
#include "support/python_process.h"
#include "support/qt_print.h"
#include "support/recording_display.h"
#include "support/wait_until.h"
#include "support/window_shots.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace quellix {
namespace {

using namespace quellix::test;

TEST(SpeedRating, WeakestOfThreeClasses)
{
    struct TCase {
        int32_t Ping;
        double DownMbit;
        double UpMbit;
        int Stars;
    };
    const TCase cases[] = {
        {5, 500, 100, 5},    {19, 100, 20, 5},   {20, 100, 20, 4},  {49, 99.6, 20, 4},
        {50, 100, 20, 3},    {99, 100, 20, 3},   {100, 100, 20, 2}, {150, 100, 20, 2},
        {151, 100, 20, 1},   {-1, 100, 20, 1},   {0, 100, 20, 5},   {10, 49.4, 20, 3},
        {10, 4.4, 20, 1},    {10, 5, 20, 2},     {10, 100, 19.4, 4}, {10, 100, 0.4, 1},
        {10, 100, 0.6, 2},   {10, 100, 9.6, 4},
    };
    for (const TCase& c : cases) {
        const auto bytes = [](double mbit) { return static_cast<int64_t>(mbit * 1000000.0 / 8.0); };
        // Mbit/s round to the nearest whole number (99.6 counts as 100).
        EXPECT_EQ(SpeedRating(c.Ping, bytes(c.DownMbit), bytes(c.UpMbit)), c.Stars)
            << c.Ping << " " << c.DownMbit << " " << c.UpMbit;
    }
}

// The window's services over a test database, a test's own speed test and answers
// given instead of boxes.
class TFakeServices : public TSpeedTestServices {
public:
    TFakeServices(TQuellixDB& db, TAutoSpeedTest& tester) : m_db(db), m_tester(tester) {}
    TAutoSpeedTest& Tester() override { return m_tester; }
    std::vector<TSpeedTestItem> LoadRows() override { return m_db.GetSpeedTests(); }
    void ClearRows() override { m_db.ClearSpeedTests(); }
    void GetSchedule(bool& enabled, int32_t& minutes) override
    {
        enabled = Enabled;
        minutes = Minutes;
    }
    void SetSchedule(bool enabled, int32_t minutes) override
    {
        Enabled = enabled;
        Minutes = minutes;
    }
    bool ConfirmYesNo(const QString& text) override
    {
        Questions << text;
        return false;
    }
    bool ConfirmClear(QWidget*, const QString& text) override
    {
        Questions << text;
        return true;
    }
    bool EditSchedule(QWidget*, bool& enabled, int32_t& minutes) override
    {
        enabled = !enabled;
        minutes += 5;
        return true;
    }
    void ShowError(QWidget* owner, const QString& text) override
    {
        Errors << text;
        if (ProgramBoxes)
            TSpeedTestServices::ShowError(owner, text);
    }
    // Errors go to the program's boxes as well (the display services).
    bool ProgramBoxes = false;

    bool Enabled = false;
    int32_t Minutes = 60;
    QStringList Questions;
    QStringList Errors;

private:
    TQuellixDB& m_db;
    TAutoSpeedTest& m_tester;
};

class SpeedTestWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        Lang().SetLanguage(QStringLiteral("English"));
        ASSERT_TRUE(dir_.isValid());
        db_ = std::make_unique<TQuellixDB>(dir_.filePath(QStringLiteral("usage.db3")));
        Settings().DisplayOrder = 0;
        Settings().DisplayUnit = 0;
        // The colours the program's default scheme gives.
        const TColorScheme scheme = ColorSchemes().value(DefaultColorScheme());
        Settings().BackColor = scheme.BackColor;
        Settings().TextColor = scheme.TextColor;
        Settings().RecvColor = scheme.RecvColor;
        Settings().SendColor = scheme.SendColor;
    }
    void TearDown() override { Lang().SetLanguage(QStringLiteral("English")); }

    // A window over a stand-in started with serverArgs.
    TfmSpeedTest* Open(const QStringList& serverArgs)
    {
        server_ = std::make_unique<TPythonServer>(QStringLiteral("speed_server.py"), serverArgs);
        if (!server_->Started())
            return nullptr;
        const int port = server_->Port();
        tester_ = std::make_unique<TAutoSpeedTest>(
            [port] {
                TSpeedTestConfig c;
                c.Root = QStringLiteral("http://127.0.0.1:%1").arg(port);
                c.MinPassBytes = 65536;
                c.MaxPassBytes = 262144;
                c.PassPauseMs = 50;
                c.Timeout = 2;
                c.PingAttempts = 2;
                c.Ping = [](const QString&, uint32_t, uint32_t& rtt) {
                    rtt = 12;
                    return true;
                };
                return c;
            },
            [this](const TSpeedTestItem& item) { db_->InsertSpeedTest(Now(), item); });
        auto services = std::make_unique<TFakeServices>(*db_, *tester_);
        services_ = services.get();
        window_ = std::make_unique<TfmSpeedTest>(std::move(services));
        window_->show();
        return window_.get();
    }

    void AddRow(TDateTime at, int32_t ping, int64_t avgIn, int64_t maxIn, int64_t avgOut, int64_t maxOut)
    {
        TSpeedTestItem r;
        r.Ping = ping;
        r.AvgIn = avgIn;
        r.MaxIn = maxIn;
        r.AvgOut = avgOut;
        r.MaxOut = maxOut;
        r.IpAddress = QStringLiteral("192.0.2.10");
        r.Location = QStringLiteral("Zurich");
        db_->InsertSpeedTest(at, r);
    }

    QTemporaryDir dir_;
    std::unique_ptr<TQuellixDB> db_;
    std::unique_ptr<TPythonServer> server_;
    std::unique_ptr<TAutoSpeedTest> tester_;
    TFakeServices* services_ = nullptr;
    std::unique_ptr<TfmSpeedTest> window_;
};

TEST_F(SpeedTestWindow, ListTextsUnderBothSpeedTypes)
{
    AddRow(EncodeDateTime(2024, 5, 1, 10, 0, 0), 12, 12500000, 25000000, 1250000, 2500000);
    AddRow(EncodeDateTime(2024, 5, 2, 11, 30, 0), 0, 2000, 4000, 1000, 3000);
    TfmSpeedTest* w = Open({});
    ASSERT_TRUE(w);
    ASSERT_EQ(w->Items().size(), 2u);
    const TSpeedTestItem& newest = w->Items()[0];
    const TSpeedTestItem& older = w->Items()[1];
    EXPECT_EQ(newest.Ping, 0);
    // Maximum Speed is selected at first.
    EXPECT_EQ(w->SpeedType()->ItemIndex(), stMaximum);
    EXPECT_EQ(w->CellText(older, 2, ttExportRaw), QStringLiteral("25000000"));
    EXPECT_EQ(w->CellText(older, 4, ttExportRaw), QStringLiteral("5"));  // 200 Mbit/s, 20 Mbit/s, 12 ms
    EXPECT_EQ(w->CellText(older, 4, ttExportDisplay), QString(5, QChar(0x2605)));
    EXPECT_EQ(w->CellText(older, 4, ttNormal), QString());
    EXPECT_EQ(w->CellText(older, 1, ttNormal), QStringLiteral("12 ms"));
    EXPECT_EQ(w->CellText(older, 0, ttExportRaw), QStringLiteral("2024-05-01 10:00"));
    // No ping: an empty cell, though the export rates it.
    EXPECT_EQ(w->CellText(newest, 1, ttNormal), QString());
    EXPECT_EQ(w->CellText(newest, 1, ttExportRaw), QStringLiteral("0"));
    w->SpeedType()->SetItemIndex(stAverage);
    EXPECT_EQ(w->CellText(older, 2, ttExportRaw), QStringLiteral("12500000"));
    EXPECT_EQ(w->CellText(older, 3, ttExportRaw), QStringLiteral("1250000"));
    EXPECT_EQ(w->CellText(older, 4, ttExportRaw), QStringLiteral("4"));  // 100 Mbit/s, 10 Mbit/s
    Settings().DisplayUnit = 1;
    EXPECT_EQ(w->CellText(older, 2, ttExportRaw), QStringLiteral("100000000"));
    Settings().DisplayUnit = 2;
    EXPECT_EQ(w->CellText(older, 2, ttExportRaw), QString());
    EXPECT_TRUE(w->acClear->isEnabled());
    w->acClear->trigger();
    EXPECT_TRUE(w->Items().empty());
    EXPECT_TRUE(db_->GetSpeedTests().empty());
    EXPECT_FALSE(w->acClear->isEnabled());
    EXPECT_EQ(services_->Questions, QStringList{QStringLiteral("Clear all records?")});
}

// Before the first test the results list says what will appear there, in the
// interface's language, drawn in the middle of the empty list; the open window's
// rates follow a change of the display unit.
TEST_F(SpeedTestWindow, AnEmptyListSaysThatNoTestsRanYet)
{
    TfmSpeedTest* w = Open({});
    ASSERT_TRUE(w);
    ASSERT_EQ(w->Tree()->RootNodeCount(), 0u);
    EXPECT_EQ(w->Tree()->EmptyListMessage(), QStringLiteral("No speed tests yet"));
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        QApplication::processEvents();
        const QImage shot = Shot(*w, QStringLiteral("speedtest-empty-%1").arg(dark ? "dark" : "light"));
        EXPECT_EQ(WrongEmptyListMessage(shot, *w->Tree(), *w, QStringLiteral("No speed tests yet")), QStringList())
            << dark;
    }
    TFormTranslator::TranslateForm(w);  // as the program shows it
    Lang().SetLanguage(QStringLiteral("German"));
    TranslateOpenForms();
    EXPECT_EQ(w->Tree()->EmptyListMessage(), QStringLiteral("Noch keine Geschwindigkeitstests"));
    const QImage german = Shot(*w, QStringLiteral("speedtest-empty-german"));
    EXPECT_EQ(WrongEmptyListMessage(german, *w->Tree(), *w, QStringLiteral("Noch keine Geschwindigkeitstests")),
              QStringList());
}

// A save that fails after its file dialog is shown in a box that belongs to the
// window (after a file dialog no window is active, and a box without an owner stood
// in the middle of the screen).
TEST_F(SpeedTestWindow, AFailedSavesBoxBelongsToTheWindow)
{
    test::ScopedRecordingDisplay display;
    display.Log->FileDialogAnswer = dir_.filePath(QStringLiteral("no such folder/tests.txt"));
    AddRow(EncodeDateTime(2024, 5, 1, 10, 0, 0), 12, 12500000, 25000000, 1250000, 2500000);
    TfmSpeedTest* w = Open({});
    ASSERT_TRUE(w);
    services_->ProgramBoxes = true;
    ASSERT_TRUE(w->acSave->isEnabled());
    w->acSave->trigger();
    // The box comes from the event loop, after the handler.
    for (int i = 0; i < 100 && display.Log->Owners.isEmpty(); ++i)
        QApplication::processEvents();
    ASSERT_EQ(display.Log->Messages.size(), 1u);
    EXPECT_EQ(display.Log->Messages[0].first, mkError);
    EXPECT_TRUE(display.Log->Messages[0].second.contains(QStringLiteral("no such folder/tests.txt")));
    EXPECT_EQ(display.Log->Owners[0], w);
}

// Escape closes the window wherever the focus is, the results list included.
TEST_F(SpeedTestWindow, EscapeClosesTheWindow)
{
    AddRow(EncodeDateTime(2024, 5, 1, 10, 0, 0), 12, 12500000, 25000000, 1250000, 2500000);
    TfmSpeedTest* w = Open({});
    ASSERT_TRUE(w);
    QApplication::setActiveWindow(w);
    w->Tree()->setFocus();
    ASSERT_TRUE(w->Tree()->hasFocus());
    QTest::keyClick(w->Tree(), Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
}

TEST_F(SpeedTestWindow, UploadColumnFirstWithThatDisplayOrder)
{
    Settings().DisplayOrder = 1;
    TfmSpeedTest* w = Open({});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Tree()->Header().Columns()[3]->Position(), 2);
    EXPECT_EQ(w->Tree()->Header().Columns()[2]->Position(), 3);
}

// The text the formatter gives, arrow first, for the rate that shown names when that
// rate lies within a factor of three of pace (a live second's sample on a busy machine
// strays from the pace, never that far); else the text for pace itself.
QString PacedRateText(const QString& shown, int64_t pace, const QString& arrow)
{
    // Steps of a twentieth of a percent: finer than the three figures a rate shows.
    for (int64_t rate = pace / 3; rate <= pace * 3; rate += std::max<int64_t>(1, rate / 2000))
        if (Formatter().FormatRate(static_cast<uint64_t>(rate), arrow) == shown)
            return shown;
    return Formatter().FormatRate(static_cast<uint64_t>(pace), arrow);
}

TEST_F(SpeedTestWindow, WholeTestDuringAndAfter)
{
    constexpr int64_t kPace = 100000;  // the stand-in's bytes per second, both ways
    AddRow(EncodeDateTime(2024, 5, 1, 10, 0, 0), 35, 5000000, 6000000, 900000, 1100000);
    TfmSpeedTest* w = Open({"--rate", QString::number(kPace)});
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->acStart->isEnabled());  // no server information yet
    ASSERT_TRUE(QTest::qWaitFor([&] { return tester_->ServerInfoReady(); }, kStartBoundMs)) << "no server information";
    EXPECT_TRUE(w->acStart->isEnabled());
    EXPECT_EQ(w->ConnInfo()->AddressText(), QStringLiteral("Your IP address: 192.0.2.10 Example Net"));
    EXPECT_EQ(w->ConnInfo()->ServerText(), QStringLiteral("Nearest test server: Zurich CH"));

    w->acStart->trigger();
    EXPECT_TRUE(w->ShowsRunning());
    EXPECT_EQ(w->acStart->text(), QStringLiteral("Stop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tester_->Phase() == spDownload && tester_->CurrentRate() > 0; },
                                kStartBoundMs))
        << "no download rate";
    w->UpdateActions();
    EXPECT_FALSE(w->acRefresh->isEnabled());
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        QApplication::processEvents();
        const QImage shot = Shot(*w, QStringLiteral("speedtest-running-%1").arg(dark ? "dark" : "light"));
        // The gauge shows the rate, as its rules paint it: the download's arrow and the
        // stand-in's pace as the formatter writes it, in the receive colour (the
        // upload's in the send colour, should the test have gone on to it) and the
        // window's font, at the left inside the 10 pixel margin, centred in the
        // gauge's height.
        const QPoint at = w->Gauge()->mapTo(w, QPoint(0, 0));
        const QRect gauge(at, w->Gauge()->size());
        const TDrawnTexts& texts = w->GaugeTexts();
        const QString shown = texts.value(0).Text;
        const bool up = shown.startsWith(QStringLiteral("\u25B2"));
        const QString rate = PacedRateText(shown, kPace, up ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"));
        const QRect area(10, 0, gauge.width() - 20, gauge.height());
        const QFont font = w->font();
        EXPECT_EQ(WrongDrawnTexts(shot, texts,
                                  {{QStringLiteral("rate"), rate, font, LineBoxLeftCentred(font, rate, area),
                                    ToQColor(up ? Settings().SendColor : Settings().RecvColor)}},
                                  at),
                  QStringList());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tester_->Running(); }, kStartBoundMs)) << "the test did not finish";
    QTest::qWait(100);  // no question follows a complete test
    EXPECT_FALSE(w->ShowsRunning());
    EXPECT_EQ(w->acStart->text(), QStringLiteral("Start"));
    ASSERT_EQ(w->Items().size(), 2u);
    EXPECT_EQ(w->Items()[0].Ping, 12);
    EXPECT_GT(w->Items()[0].AvgIn, 70000);
    EXPECT_TRUE(services_->Questions.isEmpty());
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        QApplication::processEvents();
        Shot(*w, QStringLiteral("speedtest-after-%1").arg(dark ? "dark" : "light"));
    }
}

TEST_F(SpeedTestWindow, FailedTestAsksToTryAgainCancelledDoesNot)
{
    TfmSpeedTest* w = Open({"--up-status", "500"});
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tester_->ServerInfoReady(); }, kStartBoundMs)) << "no server information";
    w->acStart->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !services_->Questions.isEmpty(); }, kStartBoundMs))
        << "no question after the failed test";
    EXPECT_EQ(services_->Questions, QStringList{QStringLiteral("The last speed test failed. Try again?")});
    EXPECT_TRUE(w->Items().empty());

    // Start while a test runs stops it; a test the user stopped is not offered again.
    services_->Questions.clear();
    w->acStart->trigger();
    ASSERT_TRUE(tester_->Running());
    w->acStart->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tester_->Running(); }, kStartBoundMs))
        << "the stopped test did not finish";
    QTest::qWait(100);  // a question would have followed its end
    EXPECT_TRUE(services_->Questions.isEmpty());
}

TEST_F(SpeedTestWindow, ServerErrorAndRefresh)
{
    TfmSpeedTest* w = Open({"--meta", "status"});
    ASSERT_TRUE(w);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tester_->WorkerDead(); }, kStartBoundMs))
        << "the worker did not end after the error";
    const QString error = QStringLiteral("The server answered with HTTP status 503");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ConnInfo()->AddressText() == error; }, kStartBoundMs))
        << "the error not shown: " << w->ConnInfo()->AddressText().toStdString();
    EXPECT_EQ(w->ConnInfo()->ServerText(), QString());
    w->UpdateActions();
    EXPECT_FALSE(w->acStart->isEnabled());
    EXPECT_TRUE(w->acRefresh->isEnabled());
    w->acRefresh->trigger();
    EXPECT_EQ(w->ConnInfo()->AddressText(), QStringLiteral("..."));
    // The window still hears the new worker.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->ConnInfo()->AddressText() == error; }, kStartBoundMs))
        << "the new worker's error not shown";
}

// Why the window cannot test is its own text: a switch of language renews it, whether
// the server answered with an error or with information the window cannot use.
TEST_F(SpeedTestWindow, TheServerErrorLineFollowsALanguageSwitch)
{
    struct Case {
        const char* Meta;
        const char* Pattern;
        QVariantList Values;
    };
    const Case cases[] = {
        {"status", "The server answered with HTTP status %d", {503}},
        {"no-colo", "The server information names no test server", {}},
        {"no-ip", "The server information is incomplete", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Meta);
        TfmSpeedTest* w = Open({QStringLiteral("--meta"), QLatin1String(c.Meta)});
        ASSERT_TRUE(w);
        TFormTranslator::TranslateForm(w);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tester_->WorkerDead(); }, 60000)) << "the worker did not end";
        const auto expected = [&] {
            const QString pattern = Lang().Translate(QString::fromLatin1(c.Pattern));
            return c.Values.isEmpty() ? pattern : Format(pattern, c.Values);
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->ConnInfo()->AddressText() == expected(); }, 60000))
            << "the error line says: " << w->ConnInfo()->AddressText().toStdString();
        const QString english = w->ConnInfo()->AddressText();

        Lang().SetLanguage(QStringLiteral("German"));
        TranslateOpenForms();
        EXPECT_NE(expected(), english) << "a German entry of its own";
        EXPECT_EQ(w->ConnInfo()->AddressText(), expected());
        for (bool dark : {false, true}) {
            ScopedLook look(dark);
            QApplication::processEvents();
            Shot(*w, QStringLiteral("speedtest-error-german-%1-%2").arg(QLatin1String(c.Meta), dark ? "dark" : "light"));
        }

        Lang().SetLanguage(QStringLiteral("English"));
        TranslateOpenForms();
        EXPECT_EQ(w->ConnInfo()->AddressText(), english);
        window_.reset();
    }
}

TEST_F(SpeedTestWindow, ScheduleAndLanguageSwitch)
{
    TfmSpeedTest* w = Open({});
    ASSERT_TRUE(w);
    w->acSchedule->trigger();
    EXPECT_TRUE(services_->Enabled);
    EXPECT_EQ(services_->Minutes, 65);

    TFormTranslator::TranslateForm(w);  // as shown by the program
    Lang().SetLanguage(QStringLiteral("Russian"));
    TranslateOpenForms();
    EXPECT_EQ(w->acStart->text(), Lang().Translate(QStringLiteral("Start")));
    EXPECT_NE(w->acStart->text(), QStringLiteral("Start"));
    EXPECT_EQ(w->SpeedType()->Items().value(0), Lang().Translate(QStringLiteral("Average Speed")));
    EXPECT_NE(w->windowTitle(), QStringLiteral("Speed Test"));
    Lang().SetLanguage(QStringLiteral("English"));
    TranslateOpenForms();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Speed Test"));
    EXPECT_EQ(w->acStart->text(), QStringLiteral("Start"));
}

TEST(SchedSpeedTest, MinutesRuleEscapeAndEnter)
{
    const std::pair<const char*, bool> cases[] = {{"4", false},  {"5", true},  {"1440", true}, {"1441", false},
                                                  {"", false},   {"ab", false}, {"60", true},  {"-5", false}};
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(ValidScheduleMinutes(QString::fromLatin1(text)), ok) << text;

    TfmSchedSpeedTest dialog;
    dialog.SetValues(true, 60);
    dialog.show();
    EXPECT_TRUE(dialog.cbEnableScheduledTest()->isChecked());
    EXPECT_EQ(dialog.Minutes(), 60);
    QLineEdit* edit = dialog.udInterval()->findChild<QLineEdit*>();
    ASSERT_TRUE(edit);
    edit->setText(QStringLiteral("4"));
    EXPECT_FALSE(dialog.fmModalControls()->btOK()->isEnabled());
    edit->setText(QStringLiteral("1440"));
    EXPECT_TRUE(dialog.fmModalControls()->btOK()->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());

    TfmSchedSpeedTest second;
    second.SetValues(false, 0);  // out of range: the nearest allowed
    EXPECT_EQ(second.Minutes(), 5);
    second.show();
    QTest::keyClick(second.udInterval(), Qt::Key_Return);
    EXPECT_EQ(second.result(), QDialog::Accepted);
    for (bool dark : {false, true}) {
        ScopedLook look(dark);
        TfmSchedSpeedTest shown;
        shown.SetValues(true, 60);
        shown.show();
        QApplication::processEvents();
        Shot(shown, QStringLiteral("speedtest-schedule-%1").arg(dark ? "dark" : "light"));
    }
}

}  // namespace
}  // namespace quellix
