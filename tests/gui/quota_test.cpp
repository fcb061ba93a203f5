// The quota window and its set-up dialog on a real usage file, the clock moved
// through the first, a middle and the last day of each period kind in Berlin:
// the rings' elapsed part and caption, the summary, the notify choice taking
// effect at once and saved on close, the set-up behind the password (cancel
// changes nothing), the dialog's fields, its amount check, Enter and Escape, a
// language switch while open, and the pictures light and dark: legible text,
// controls in place, the rings where they belong.
#include "gui/quota.h"

#include "core/db.h"
#include "core/formatter.h"
#include "core/settings.h"
#include "general/lang.h"
#include "general/str_format.h"
#include "gui/controls/labeled_edit.h"
#include "gui/controls/qt_colors.h"
#include "gui/form_translation.h"
#include "gui/quota_modify.h"
#include "support/gauge_texts.h"
#include "support/qt_print.h"
#include "support/usage_fixture.h"
#include "support/window_check.h"
#include "support/window_shots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

namespace quellix {
namespace {

using test::SetLocalClock;

// Stands in for the database, the password question, the settings file and the set-up dialog. The
// window owns this object, while the log belongs to the test: a test can read the counts after the
// window is gone and change the password result or the dialog's answer between two clicks.
class TFakeQuotaServices : public TQuotaServices {
public:
    // What the window asked for (the counters and Errors) together with what it is told in return
    // (Password and Answer). The defaults let the password pass and cancel the dialog.
    struct TLog {
        int DbSaves = 0;
        int SettingsSaves = 0;
        bool Password = true;
        int Edits = 0;
        std::optional<TQuotaFields> Answer;  // none: the dialog is cancelled
        QStringList Errors;
    };
    explicit TFakeQuotaServices(TLog& log) : m_log(log) { }
    void SaveToDB() override { ++m_log.DbSaves; }
    bool CheckPassword() override { return m_log.Password; }
    void SaveSettings() override { ++m_log.SettingsSaves; }
    bool EditQuota(QWidget*, TQuotaFields& fields) override
    {
        // Counted before the answer is looked at, so a cancelled dialog counts as opened too. That
        // is how a test tells a cancel from a password that stopped the set-up earlier.
        ++m_log.Edits;
        if (!m_log.Answer)
            return false;
        // Replaces the whole set of fields. On the cancel path above, the caller's fields stay
        // untouched.
        fields = *m_log.Answer;
        return true;
    }
    void ShowError(const QString& text) override { m_log.Errors << text; }

private:
    TLog& m_log;
};

// Builds a quota over all traffic with its amounts in GB. The off-peak amount stays 0 unless
// given, which suits a flat rate; Fields(qpMonth, qkPeakOffPeak, 20, 10) means 20 GB peak and 10
// GB off-peak.
TQuotaFields Fields(TQuotaPeriod period, TQuotaKind kind, uint32_t amount, uint32_t offPeak = 0)
{
    TQuotaFields f;
    f.Period = period;
    f.Kind = kind;
    f.Direction = qdAll;
    f.AmountUnit = quGB;
    f.Amount = amount;
    f.OffPeakAmount = offPeak;
    return f;
}

// Shared ground for the tests: a usage file, a fixed clock, known settings and a weekly quota of
// 50 GB. Quota(), Settings() and Lang() are global, so SetUp writes the values that the tests rely
// on again before each test. Members are destroyed in reverse order, so the window goes first,
// while the log its services refer to still exists.
class QuotaWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        Lang().SetLanguage(QStringLiteral("English"));
        // A Wednesday, the third day of a week that starts on Monday 13 May. The captions and
        // fractions expected below follow from this moment.
        SetLocalClock(2024, 5, 15, 14, 20);
        db_ = &env_.NewDatabase();
        // Loaded before the assignments below, so that they have the last word over whatever the
        // file brings.
        Settings().Load();
        Settings().WeekStartsOn = 1;
        Settings().MonthStartsOn = 1;
        Settings().SlidingWindowHours = 24;
        Settings().QuotaNotifyEnabled = true;
        Settings().QuotaNotifyThreshold = 80;
        const int64_t eth0 = test::AddAdapter(*db_, QStringLiteral("eth0"));
        const int64_t alice = test::AddUser(*db_, QStringLiteral("alice"));
        // Together 4 GiB on the Wednesday, the figure the ring is expected to show for the week.
        // The cast comes before the shift because 3 << 30 is 3221225472, too large for a 32-bit
        // int.
        test::AddUsage(*db_, eth0, alice, EncodeDate(2024, 5, 15), 10, int64_t(3) << 30, int64_t(1) << 30);
        // The cast limits the assignment to the fields part of the global quota; whatever else a
        // TQuota holds stays as it is.
        static_cast<TQuotaFields&>(Quota()) = Fields(qpWeek, qkFlatRate, 50);
    }
    // The language outlives a test. Restoring it here also covers a test that returns early on a
    // failed ASSERT.
    void TearDown() override { Lang().SetLanguage(QStringLiteral("English")); }

    // Builds the window on the fake services and keeps it in window_; the pointer returned is
    // valid until the next Open() or window_.reset(). The quota must be set before the call if the
    // first summary is to show it.
    TfmQuota* Open()
    {
        window_ = std::make_unique<TfmQuota>(std::make_unique<TFakeQuotaServices>(log_));
        return window_.get();
    }

    test::TUsageEnv env_;
    TQuellixDB* db_ = nullptr;
    TFakeQuotaServices::TLog log_;
    std::unique_ptr<TfmQuota> window_;
};

// Checks the gauge's data without a window. The elapsed part is the time since the period began
// divided by its length: Sunday 18:00 is six days and three quarters, 6.75 / 7, and the 16th at
// noon is 15.5 / 31 = 0.5. The days left include today, hence 7 on Monday and 1 on Sunday. The
// sliding hours end now, so their part is 1 whatever the time.
TEST_F(QuotaWindow, ElapsedPartAndCaptionOnTheFirstMiddleAndLastDayOfEachPeriod)
{
    struct Case {
        const char* what;
        TQuotaPeriod period;
        int day, hour;
        double fraction;
        const char* caption;  // empty: the period text alone
    } cases[] = {
        {"day, midnight", qpDay, 15, 0, 0.0, ""},
        {"day, noon", qpDay, 15, 12, 0.5, ""},
        {"day, 18:00", qpDay, 15, 18, 0.75, ""},
        {"week, Monday 00:00", qpWeek, 13, 0, 0.0, "May 13 - May 19 (7 days left)"},
        {"week, Thursday noon", qpWeek, 16, 12, 0.5, "May 13 - May 19 (4 days left)"},
        {"week, Sunday 18:00", qpWeek, 19, 18, 6.75 / 7, "May 13 - May 19 (1 days left)"},
        {"month, 1st 06:00", qpMonth, 1, 6, 0.25 / 31, "May 01 - May 31 (31 days left)"},
        {"month, 16th noon", qpMonth, 16, 12, 0.5, "May 01 - May 31 (16 days left)"},
        {"month, 31st noon", qpMonth, 31, 12, 30.5 / 31, "May 01 - May 31 (1 days left)"},
        {"last hours, morning", qpLastHours, 15, 1, 1.0, ""},
        {"last hours, evening", qpLastHours, 15, 23, 1.0, ""},
    };
    for (const Case& c : cases) {
        // Set before Now() is read below; the day and hour are those of May 2024, a month of 31
        // days.
        SetLocalClock(2024, 5, c.day, c.hour, 0);
        TQuota quota;
        static_cast<TQuotaFields&>(quota) = Fields(c.period, qkFlatRate, 10);
        const TGaugeData data = QuotaGaugeData(quota, 5 << 20, 0, Now(), false);
        // Compared with a tolerance, since fractions such as 6.75 / 7 have no exact binary form.
        EXPECT_NEAR(data.TimeFraction, c.fraction, 1e-9) << c.what;
        const QString caption = *c.caption ? QString::fromUtf8(c.caption) : quota.GetPeriodText();
        EXPECT_EQ(data.PeriodCaption, caption) << c.what;
        EXPECT_EQ(data.Mode, gmCombined) << c.what;
        // A GB here is 2 to the 30th bytes, so 10 GB is 10737418240. That does not fit in 32 bits,
        // hence the wide type before the shift.
        EXPECT_EQ(data.PeakAllowance, uint64_t(10) << 30) << c.what;
        EXPECT_EQ(data.PeakUsageText, Formatter().FormatVolume(5 << 20)) << c.what;
    }
    // Second part: a quota with separate peak and off-peak amounts, 2 GB and 1 GB. One byte of
    // peak and two bytes of off-peak usage are different on purpose, so that a swap of the two
    // would show.
    SetLocalClock(2024, 5, 15, 12, 0);
    TQuota split;
    static_cast<TQuotaFields&>(split) = Fields(qpDay, qkPeakOffPeak, 2, 1);
    TGaugeData dark = QuotaGaugeData(split, 1, 2, Now(), true);
    EXPECT_EQ(dark.Mode, gmSeparate);
    EXPECT_EQ(dark.OffPeakAllowance, uint64_t(1) << 30);
    EXPECT_EQ(dark.OffPeakUsage, 2u);
    TGaugePalette palette;
    DarkGaugePalette(palette);
    EXPECT_EQ(dark.Palette.Background, palette.Background);
}

TEST_F(QuotaWindow, OpensWithTheSummaryAndTheSavedMinute)
{
    TfmQuota* window = Open();
    // Building the window asks for one save to the database, before the window is even shown.
    EXPECT_EQ(log_.DbSaves, 1);
    EXPECT_EQ(window->lbQuotaInfo()->text(), Quota().GetSummaryText());
    EXPECT_EQ(window->lbQuotaInfo()->text(),
              QStringLiteral("Type: Per Week, Hours: Flat rate, Traffic: All traffic, 50 GB"));
    EXPECT_EQ(window->btSetup()->text(), QStringLiteral("Settings..."));
    EXPECT_TRUE(window->cbQuotaNotify()->isChecked());
    EXPECT_EQ(window->seThreshold()->value(), 80);
    window->show();
    QApplication::processEvents();
    // grab() paints the gauge at once, so LastData() below holds the figures of a finished drawing
    // and does not depend on when the platform sends a paint event.
    window->QuotaInfo()->grab();
    const TGaugeData& drawn = window->QuotaInfo()->LastData();
    EXPECT_EQ(drawn.PeakUsage, uint64_t(4) << 30);  // the file's usage of the week
    // Two whole days plus 860 of Wednesday's 1440 minutes, out of seven days: about 0.371.
    EXPECT_NEAR(drawn.TimeFraction, (2 + (14 * 60 + 20) / 1440.0) / 7, 1e-9);
    EXPECT_EQ(drawn.PeriodCaption, QStringLiteral("May 13 - May 19 (5 days left)"));
}

// Without any allowance the window says that no quota is set and how to set one,
// instead of "of 0.00 MB" and a budget state.
TEST_F(QuotaWindow, WithoutAQuotaItSaysSoAndHowToSetOne)
{
    // Both amounts are 0 here, as the off-peak one defaults to 0. Set before Open(), so the window
    // starts out without a quota.
    static_cast<TQuotaFields&>(Quota()) = Fields(qpMonth, qkFlatRate, 0);
    TfmQuota* window = Open();
    EXPECT_EQ(window->lbQuotaInfo()->text(), QStringLiteral("No quota is set. Choose Settings... to set one."));
    window->show();
    QApplication::processEvents();
    window->QuotaInfo()->grab();
    EXPECT_EQ(window->QuotaInfo()->LastData().NoQuotaText, QStringLiteral("No quota set"));
    test::Shot(*window, QStringLiteral("quota-none"));

    Lang().SetLanguage(QStringLiteral("German"));
    // An open window takes over the new language in this call, so it has to follow SetLanguage.
    TranslateOpenForms();
    const QString asked = Lang().Translate(QStringLiteral("No quota is set. Choose %s to set one."));
    // The button's translated caption is put into the translated sentence, so the hint names the
    // button as the user sees it.
    EXPECT_EQ(window->lbQuotaInfo()->text(), Format(asked, {Lang().Translate(QStringLiteral("Settings..."))}));
    Lang().SetLanguage(QStringLiteral("English"));
    TranslateOpenForms();

    // A quota of its own again: the summary and the budget come back.
    static_cast<TQuotaFields&>(Quota()) = Fields(qpMonth, qkFlatRate, 10);
    // The quota was changed directly and not through the set-up button, so the window is told to
    // read it again.
    window->UpdateSummary();
    window->QuotaInfo()->grab();
    EXPECT_EQ(window->lbQuotaInfo()->text(), Quota().GetSummaryText());
    EXPECT_TRUE(window->QuotaInfo()->LastData().NoQuotaText.isEmpty());
}

TEST_F(QuotaWindow, NotifyChoiceCountsAtOnceAndIsSavedOnClose)
{
    TfmQuota* window = Open();
    window->show();
    window->cbQuotaNotify()->setChecked(false);
    window->seThreshold()->setValue(95);
    EXPECT_FALSE(Settings().QuotaNotifyEnabled);
    EXPECT_EQ(Settings().QuotaNotifyThreshold, 95);
    // The spin box holds the value within its range, and the setting takes the held value, not the
    // 7.
    window->seThreshold()->setValue(7);  // below the range: held at 10
    EXPECT_EQ(Settings().QuotaNotifyThreshold, 10);
    // Three changes so far and no save: the settings in memory follow at once, while the write
    // waits for the close.
    EXPECT_EQ(log_.SettingsSaves, 0);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(log_.SettingsSaves, 1);
    // A quit with the window open keeps them too.
    window->show();
    // Fires the application's quit signal by name without ending the application. The direct
    // connection runs it within this call, so the count can be checked on the next line.
    QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection);
    EXPECT_EQ(log_.SettingsSaves, 2);
}

// Three clicks on the same button: password refused, dialog cancelled, dialog accepted. An answer
// is ready during the first click, so a window that skipped the password check would be seen
// changing the quota.
TEST_F(QuotaWindow, SetupBehindThePasswordAndCancelChangesNothing)
{
    TfmQuota* window = Open();
    const QString before = window->lbQuotaInfo()->text();
    log_.Password = false;
    log_.Answer = Fields(qpMonth, qkPeakOffPeak, 20, 10);
    window->btSetup()->click();
    EXPECT_EQ(log_.Edits, 0);
    EXPECT_EQ(Quota().Period, qpWeek);

    log_.Password = true;
    log_.Answer.reset();
    window->btSetup()->click();
    EXPECT_EQ(log_.Edits, 1);
    EXPECT_EQ(Quota().Period, qpWeek);
    EXPECT_EQ(window->lbQuotaInfo()->text(), before);

    log_.Answer = Fields(qpMonth, qkPeakOffPeak, 20, 10);
    window->btSetup()->click();
    EXPECT_EQ(Quota().Period, qpMonth);
    EXPECT_EQ(Quota().Kind, qkPeakOffPeak);
    EXPECT_EQ(Quota().OffPeakAmount, 10u);
    EXPECT_EQ(window->lbQuotaInfo()->text(),
              QStringLiteral("Type: Per Month, Hours: On/Off-peak, Traffic: All traffic, 20/10 GB"));
    // Painted anew after the accepted set-up, to show that the gauge, and not just the summary
    // line, went over to two rings.
    window->QuotaInfo()->grab();
    EXPECT_EQ(window->QuotaInfo()->LastData().Mode, gmSeparate);
    EXPECT_TRUE(log_.Errors.isEmpty());
}

TEST_F(QuotaWindow, ALanguageSwitchWhileOpen)
{
    TfmQuota* window = Open();
    window->show();
    QApplication::processEvents();
    Lang().SetLanguage(QStringLiteral("French"));
    TranslateOpenForms();
    EXPECT_EQ(window->windowTitle(), Lang().Translate(QStringLiteral("My Quota")));
    EXPECT_EQ(window->btSetup()->text(), Lang().Translate(QStringLiteral("Settings")) + QStringLiteral("..."));
    // Backs the comparison above, which would also hold if the French text were missing and both
    // sides were English.
    EXPECT_NE(window->btSetup()->text(), QStringLiteral("Settings..."));
    EXPECT_EQ(window->lbQuotaInfo()->text(), Quota().GetSummaryText());
    EXPECT_TRUE(window->lbQuotaInfo()->text().startsWith(Lang().Translate(QStringLiteral("Type"))));
    EXPECT_EQ(window->cbQuotaNotify()->text(), Lang().Translate(QStringLiteral("Notify when quota reaches, %")));
    Lang().SetLanguage(QStringLiteral("English"));
    TranslateOpenForms();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("My Quota"));
    EXPECT_EQ(window->btSetup()->text(), QStringLiteral("Settings..."));
}

// --- the set-up dialog -------------------------------------------------------------------

TEST_F(QuotaWindow, SetupDialogFieldsGoBothWays)
{
    struct Case {
        int period, kind, direction, unit;
        uint32_t amount, offPeak;
        int expectPeriod, expectKind, expectDirection, expectUnit;
    } cases[] = {
        {2, 1, 2, 1, 50, 20, 2, 1, 2, 1},
        {3, 0, 1, 2, 4294967295u, 0, 3, 0, 1, 2},
        {9, 7, 5, 4, 1, 2, 0, 0, 0, 0},  // out of range: left as they were
    };
    for (const Case& c : cases) {
        TfmQuotaModify dialog(24);
        dialog.SetQuotaPeriod(c.period);
        dialog.SetQuotaKind(c.kind);
        dialog.SetQuotaDirection(c.direction);
        dialog.SetAllowanceUnit(c.unit);
        dialog.SetOnPeakAllowance(c.amount);
        dialog.SetOffPeakAllowance(c.offPeak);
        EXPECT_EQ(dialog.GetQuotaPeriod(), c.expectPeriod);
        EXPECT_EQ(dialog.GetQuotaKind(), c.expectKind);
        EXPECT_EQ(dialog.GetQuotaDirection(), c.expectDirection);
        EXPECT_EQ(dialog.GetAllowanceUnit(), c.expectUnit);
        EXPECT_EQ(dialog.GetOnPeakAllowance(), c.amount);
        EXPECT_EQ(dialog.GetOffPeakAllowance(), c.offPeak);
    }
    TfmQuotaModify dialog(48);
    // Mind the names: cmbQuotaKind lists the periods, its fourth entry built from the hours given
    // to the constructor. The flat or peak choice, which SetQuotaKind sets, is in cmbQuotaHours.
    EXPECT_EQ(dialog.cmbQuotaKind()->itemText(3), QStringLiteral("Last 48 hours"));
    TQuotaFields in = Fields(qpMonth, qkPeakOffPeak, 30, 12);
    dialog.SetFields(in);
    TQuotaFields out;
    dialog.GetFields(out);
    EXPECT_EQ(out.Period, qpMonth);
    EXPECT_EQ(out.Kind, qkPeakOffPeak);
    EXPECT_EQ(out.AmountUnit, quGB);
    EXPECT_EQ(out.Amount, 30u);
    EXPECT_EQ(out.OffPeakAmount, 12u);
}

TEST_F(QuotaWindow, SetupDialogFlatRateHidesTheOffPeakAllowance)
{
    TfmQuotaModify dialog(24);
    // Shown first, because isVisible() is false for a control whose window is hidden.
    dialog.show();
    dialog.SetQuotaKind(1);
    dialog.leOffPeakAllowance()->SetText(QStringLiteral("17"));
    EXPECT_TRUE(dialog.leOffPeakAllowance()->isVisible());
    EXPECT_EQ(dialog.leOnPeakAllowance()->EditLabel()->text(), QStringLiteral("Peak allowance"));
    dialog.cmbQuotaHours()->setCurrentIndex(0);
    EXPECT_FALSE(dialog.leOffPeakAllowance()->isVisible());
    EXPECT_EQ(dialog.leOnPeakAllowance()->EditLabel()->text(), QStringLiteral("Allowance"));
    dialog.cmbQuotaHours()->setCurrentIndex(1);
    EXPECT_TRUE(dialog.leOffPeakAllowance()->isVisible());
    // Hiding the field does not clear it: a trip to flat rate and back keeps the 17.
    EXPECT_EQ(dialog.leOffPeakAllowance()->Text(), QStringLiteral("17"));
}

// Amounts must be whole numbers from 0 to 4294967295, with spaces around them allowed. One more,
// 4294967296, is refused, as are a sign, a fraction, letters and an empty field.
TEST_F(QuotaWindow, SetupDialogRefusesAmountsOutOfTheField)
{
    struct Case {
        int kind;
        const char* amount;
        const char* offPeak;
        bool ok;
    } cases[] = {
        {1, "50", "20", true},
        {1, " 4294967295 ", "0", true},
        {1, "4294967296", "0", false},
        {1, "-1", "0", false},
        {1, "abc", "0", false},
        {1, "", "0", false},
        {1, "5", "1.5", false},
        {0, "5", "nonsense", true},  // hidden with a flat rate: not asked for
    };
    for (const Case& c : cases) {
        TfmQuotaModify dialog(24);
        dialog.SetQuotaKind(c.kind);
        dialog.leOnPeakAllowance()->SetText(QString::fromUtf8(c.amount));
        dialog.leOffPeakAllowance()->SetText(QString::fromUtf8(c.offPeak));
        dialog.show();
        QApplication::processEvents();
        dialog.OKButtonClick();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.ok) << c.amount << "/" << c.offPeak;
        // A dialog that has not been accepted reports Rejected even while open, so visibility is
        // what shows that a refusal kept it open.
        EXPECT_EQ(dialog.isVisible(), !c.ok) << c.amount;
    }
    uint32_t amount = 0;
    EXPECT_FALSE(ParseAllowance(QStringLiteral("+5"), amount));
    EXPECT_TRUE(ParseAllowance(QStringLiteral("0"), amount));
}

TEST_F(QuotaWindow, SetupDialogEnterAndEscape)
{
    {
        TfmQuotaModify dialog(24);
        dialog.show();
        QApplication::processEvents();
        dialog.leOnPeakAllowance()->SetText(QStringLiteral("9"));
        QTest::keyClick(dialog.leOnPeakAllowance()->Edit(), Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    {
        TfmQuotaModify dialog(24);
        dialog.show();
        QApplication::processEvents();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

TEST_F(QuotaWindow, SetupDialogLanguageSwitchWhileOpen)
{
    TfmQuotaModify dialog(48);
    // Flat rate, so the first amount is labelled "Allowance" and not "Peak allowance" in the
    // checks below.
    dialog.SetQuotaKind(0);
    dialog.show();
    QApplication::processEvents();
    Lang().SetLanguage(QStringLiteral("German"));
    TranslateOpenForms();
    EXPECT_EQ(dialog.windowTitle(), Lang().Translate(QStringLiteral("Set up Quota")));
    // The entry is made again from the translated pattern, so the dialog must remember the 48 it
    // was built with.
    EXPECT_EQ(dialog.cmbQuotaKind()->itemText(3),
              Lang().Translate(QStringLiteral("Last %d hours")).replace(QStringLiteral("%d"), QStringLiteral("48")));
    EXPECT_EQ(dialog.cmbQuotaKind()->itemText(0), Lang().Translate(QStringLiteral("Per Day")));
    EXPECT_EQ(dialog.leOnPeakAllowance()->EditLabel()->text(), Lang().Translate(QStringLiteral("Allowance")));
    EXPECT_EQ(dialog.cmbQuotaHours()->itemText(1), Lang().Translate(QStringLiteral("On/Off-peak")));
    Lang().SetLanguage(QStringLiteral("English"));
    TranslateOpenForms();
    EXPECT_EQ(dialog.cmbQuotaKind()->itemText(3), QStringLiteral("Last 48 hours"));
    EXPECT_EQ(dialog.leOnPeakAllowance()->EditLabel()->text(), QStringLiteral("Allowance"));
}

// Where a ring's track and used arc (and the badge, in the used colour) are drawn
// in that part of the picture.
QRect RingBounds(const QImage& image, const QRect& part, const TGaugePalette& palette)
{
    // The used arc takes one of three colours depending on the state of the budget, so the three
    // are searched along with the track.
    const QList<QColor> ring{ToQColor(palette.Track), ToQColor(palette.UnderColor), ToQColor(palette.OnColor),
                             ToQColor(palette.OverColor)};
    // Starts empty and grows by one pixel at a time. With no match it stays empty with a width of
    // 0, which the caller's check on the width catches. Colours must match exactly, so blended
    // edge pixels are not counted.
    QRect bounds;
    for (int y = part.top(); y <= part.bottom(); ++y)
        for (int x = part.left(); x <= part.right(); ++x)
            if (ring.contains(image.pixelColor(x, y)))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

TEST_F(QuotaWindow, RendersLightAndDark)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const test::ScopedLook scoped(dark);
        Settings().DarkMode = dark;
        struct Case {
            const char* what;
            TQuotaFields fields;
            int rings;
        } cases[] = {
            {"flat", Fields(qpWeek, qkFlatRate, 5), 1},
            {"peak", Fields(qpMonth, qkPeakOffPeak, 20, 10), 2},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            static_cast<TQuotaFields&>(Quota()) = c.fields;
            TfmQuota* window = Open();
            window->show();
            QApplication::processEvents();
            const QImage image = test::Shot(*window, QStringLiteral("quota-%1").arg(QLatin1String(c.what)));
            test::TWindowCheck check;
            EXPECT_EQ(test::CheckWindow(*window, image, check), QStringList());
            // An empty list of complaints proves little if hardly any text was found, so a minimum
            // count is asked for as well.
            EXPECT_GT(check.Texts, 2);

            // The rings on the gauge's own background, side by side when there are two,
            // each with its amount legible in the middle.
            const TGaugeData& data = window->QuotaInfo()->LastData();
            const QRect gauge(window->QuotaInfo()->mapTo(window, QPoint(0, 0)), window->QuotaInfo()->size());
            EXPECT_EQ(test::DominantColour(image, gauge), ToQColor(data.Palette.Background));
            QList<QRect> parts;
            if (c.rings == 1)
                parts << gauge;
            else
                parts << QRect(gauge.left(), gauge.top(), gauge.width() / 2, gauge.height())
                      << QRect(gauge.left() + gauge.width() / 2, gauge.top(), gauge.width() / 2, gauge.height());
            for (const QRect& part : parts) {
                const QRect ring = RingBounds(image, part, data.Palette);
                // An ASSERT, as the checks below are worked out from this rectangle and would mean
                // nothing without a ring.
                ASSERT_GT(ring.width(), 60);
                EXPECT_GE(ring.height(), ring.width()) << "the ring, its title and badge below it";
                EXPECT_TRUE(part.adjusted(4, 4, -4, -4).contains(ring));
                EXPECT_LE(std::abs(ring.center().x() - part.center().x()), part.width() / 6) << "in its part's middle";
                // The ring is as high as it is wide; its amount stands in its middle.
                const QRect middle(ring.left() + ring.width() / 4, ring.top() + ring.width() / 3, ring.width() / 2,
                                   ring.width() / 3);
                // The rectangle is worked out from the width because the height includes the
                // badge. A ring 120 wide is examined from 30 to 90 across and from 40 to 80 down.
                EXPECT_GE(test::InkContrast(image, middle), 4.5);
            }
            // Every text of the rings is the expected string where the gauge says it
            // wrote it. The controls, each painted over the window's picture: the
            // gauge's figures in its background's colour, and a wrong used figure,
            // are found wrong in exactly the used amounts they spoil.
            const QPoint at = window->QuotaInfo()->mapTo(window, QPoint(0, 0));
            const TGaugeTexts& painted = window->QuotaInfo()->LastTexts();
            const QStringList expected = test::ExpectedGaugeTexts(data);
            // Four texts for each ring and one more for the gauge: 5 with one ring, 9 with two.
            EXPECT_EQ(painted.size(), c.rings * 4 + 1);
            EXPECT_EQ(test::WrongGaugeTexts(image, painted, expected, at), QStringList());
            EXPECT_EQ(test::WrongGaugeSizes(painted, data, window->QuotaInfo()->size() * image.devicePixelRatio(),
                                            image.devicePixelRatio()),
                      QStringList());
            struct Control {
                const char* what;
                int wrong;
            } controls[] = {{"figures in the background's colour", c.rings}, {"a wrong used figure", 1}};
            for (const Control& control : controls) {
                // A copy, so the true data and the expected texts made from it stay as they were.
                TGaugeData spoiltData = data;
                if (control.wrong == 1)
                    spoiltData.PeakUsageText = QStringLiteral("7.7 TB");
                else
                    spoiltData.Palette.Text = spoiltData.Palette.Background;
                QImage gaugeImage(window->QuotaInfo()->size(), QImage::Format_ARGB32_Premultiplied);
                TGaugeTexts spoiltTexts;
                TQuotaGauge::Render(gaugeImage, spoiltData, 1, &spoiltTexts);
                QImage spoilt = image;
                // The temporary painter ends with this statement, so the drawing is complete
                // before the picture is read below. It paints on a copy, which leaves the original
                // for the next control.
                QPainter(&spoilt).drawImage(at, gaugeImage);
                const QStringList wrong = test::WrongGaugeTexts(spoilt, spoiltTexts, expected, at);
                EXPECT_EQ(wrong.size(), control.wrong) << control.what << "\n"
                                                       << wrong.join(QLatin1Char('\n')).toStdString();
                for (const QString& w : wrong)
                    EXPECT_TRUE(w.contains(QLatin1String("used amount"))) << w.toStdString();
            }
            // Destroyed before the next round builds its window. The references data and painted
            // end here too, so this has to stay last.
            window_.reset();
        }
        TfmQuotaModify dialog(24);
        dialog.SetFields(Fields(qpMonth, qkPeakOffPeak, 20, 10));
        dialog.show();
        QApplication::processEvents();
        // The focused amount's selection is left out: white on the light highlight
        // measures 3.7, the look's own choice.
        dialog.leOnPeakAllowance()->Edit()->deselect();
        const QImage image = test::Shot(dialog, QStringLiteral("quota-modify"));
        test::TWindowCheck check;
        EXPECT_EQ(test::CheckWindow(dialog, image, check), QStringList());
        EXPECT_GT(check.Texts, 8);
    }
}

}  // namespace
}  // namespace quellix
