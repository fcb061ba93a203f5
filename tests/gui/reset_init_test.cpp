// The question before a usage reset: the warning naming the user (quotes
// doubled), the amounts in each unit and kilo base, the fields disabled without a
// recording source, OK refusing a negative, a non-numeric or a too large amount
// (the dialog stays open), what goes (every adapter, since when, how many days),
// Enter answering Cancel unless OK has the focus and Escape cancelling, a language
// switch while open, and its picture light and dark: legible text (disabled
// amounts too), controls in place and in order.
#include "gui/reset_init.h"

#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "gui/form_translation.h"
#include "support/qt_print.h"
#include "support/window_check.h"
#include "support/window_shots.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace quellix {
namespace {

class ResetInit : public ::testing::Test {
protected:
    void SetUp() override { Lang().SetLanguage(QStringLiteral("English")); }
    void TearDown() override { Lang().SetLanguage(QStringLiteral("English")); }
};

TEST_F(ResetInit, WarningNamesTheUserWithItsQuotesDoubled)
{
    TfmResetInit all(QStringLiteral("All Users Combined"), true, 0);
    EXPECT_EQ(all.lbWarning()->text(),
              QStringLiteral("Are you sure you want to reset all statistics for 'All Users Combined'?"));
    EXPECT_TRUE(all.lbWarning()->font().bold());
    TfmResetInit one(QStringLiteral("o'brien"), true, 0);
    EXPECT_EQ(one.lbWarning()->text(), QStringLiteral("Are you sure you want to reset all statistics for 'o''brien'?"));
    EXPECT_EQ(one.windowTitle(), QStringLiteral("Quellix"));
    EXPECT_EQ(one.leBytesIn()->Text(), QStringLiteral("0"));
    EXPECT_EQ(one.cmbBytesUnitIn()->currentIndex(), 1);  // MB
}

// The question says what goes: every adapter's usage, since which day, how many days;
// with the report showing one adapter, that this does not limit it.
TEST_F(ResetInit, ScopeSaysEveryAdapterFromWhichDayAndHowManyDays)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    const struct {
        TResetScope Scope;
        const char* Text;
    } cases[] = {
        {{3, EncodeDate(2024, 6, 3), 913, false},
         "This deletes the usage of every adapter (3 in all) recorded since Monday, 3 June 2024: 913 days."},
        {{3, EncodeDate(2024, 6, 3), 913, true},
         "This deletes the usage of every adapter (3 in all) recorded since Monday, 3 June 2024: 913 days. "
         "The adapter the report shows does not limit the reset."},
        {{0, 0, 0, false}, ""},  // nothing recorded: nothing to say
    };
    for (const auto& c : cases) {
        TfmResetInit dialog(QStringLiteral("All Users Combined"), true, 0, nullptr, c.Scope);
        EXPECT_EQ(dialog.lbScope()->text(), QString::fromUtf8(c.Text));
        EXPECT_EQ(dialog.lbScope()->isVisibleTo(&dialog), *c.Text != 0);
    }
    QLocale::setDefault(saved);
}

TEST_F(ResetInit, AmountsByUnitAndKiloBase)
{
    struct Case {
        const char* in;
        int inUnit;
        const char* out;
        int outUnit;
        int volumeMult;
        uint64_t bytesIn, bytesOut;
    } cases[] = {
        {"5", 1, "1", 1, 0, 5242880, 1048576},
        {"5", 1, "1", 1, 1, 5000000, 1000000},
        {"3", 0, "2", 2, 0, 3072, 2147483648ull},
        {"", 1, "0", 2, 0, 0, 0},
        {"abc", 1, "-4", 1, 0, 0, 0},  // refused by OK; read as nothing
    };
    for (const Case& c : cases) {
        TfmResetInit dialog(QStringLiteral("bob"), true, c.volumeMult);
        dialog.leBytesIn()->SetText(QString::fromUtf8(c.in));
        dialog.cmbBytesUnitIn()->setCurrentIndex(c.inUnit);
        dialog.leBytesOut()->SetText(QString::fromUtf8(c.out));
        dialog.cmbBytesUnitOut()->setCurrentIndex(c.outUnit);
        EXPECT_EQ(dialog.GetBytesIn(), c.bytesIn) << c.in;
        EXPECT_EQ(dialog.GetBytesOut(), c.bytesOut) << c.out;
    }
}

TEST_F(ResetInit, NoRecordingSourceDisablesTheAmounts)
{
    TfmResetInit dialog(QStringLiteral("bob"), false, 0);
    for (QWidget* w : std::initializer_list<QWidget*>{dialog.leBytesIn(), dialog.leBytesOut(),
                                                      dialog.cmbBytesUnitIn(), dialog.cmbBytesUnitOut()})
        EXPECT_FALSE(w->isEnabled());
    dialog.leBytesIn()->SetText(QStringLiteral("5"));
    EXPECT_EQ(dialog.GetBytesIn(), 0u);
    bool ok = false;
    dialog.ValidateInput(ok);
    EXPECT_TRUE(ok);
}

TEST_F(ResetInit, OkRefusesWrongAmountsAndKeepsTheDialogOpen)
{
    struct Case {
        const char* in;
        const char* out;
        bool ok;
        bool focusOut;  // the refused field gets the focus
    } cases[] = {
        {"5", "1", true, false},
        {"-1", "1", false, false},
        {"5", "x", false, true},
        {"8388609", "0", false, false},  // GB, one above 8 PiB
        {"", " ", true, false},
    };
    for (const Case& c : cases) {
        TfmResetInit dialog(QStringLiteral("bob"), true, 0);
        dialog.cmbBytesUnitIn()->setCurrentIndex(2);
        dialog.leBytesIn()->SetText(QString::fromUtf8(c.in));
        dialog.leBytesOut()->SetText(QString::fromUtf8(c.out));
        dialog.show();
        QApplication::processEvents();
        dialog.OKButtonClick();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.ok) << c.in << "/" << c.out;
        EXPECT_EQ(dialog.isVisible(), !c.ok) << c.in << "/" << c.out;
        if (!c.ok) {
            EXPECT_EQ(dialog.focusWidget(), (c.focusOut ? dialog.leBytesOut() : dialog.leBytesIn())->Edit()) << c.in;
        }
    }
}

// Nothing undoes a reset: Enter answers Cancel (the default button) wherever the
// focus is but on OK; OK takes a click or Enter on it; Escape cancels.
TEST_F(ResetInit, EnterCancelsUnlessOnOkAndEscapeCancels)
{
    {
        TfmResetInit dialog(QStringLiteral("bob"), true, 0);
        dialog.show();
        QApplication::processEvents();
        EXPECT_TRUE(dialog.fmModalControls()->btCancel()->isDefault());
        EXPECT_FALSE(dialog.fmModalControls()->btOK()->isDefault());
        dialog.leBytesIn()->SetText(QStringLiteral("7"));
        QTest::keyClick(dialog.leBytesIn()->Edit(), Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
    {
        TfmResetInit dialog(QStringLiteral("bob"), true, 0);
        dialog.show();
        QApplication::processEvents();
        dialog.leBytesIn()->SetText(QStringLiteral("7"));
        dialog.fmModalControls()->btOK()->setFocus();
        QTest::keyClick(dialog.fmModalControls()->btOK(), Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.GetBytesIn(), 7u * 1048576u);
    }
    {
        TfmResetInit dialog(QStringLiteral("bob"), true, 0);
        dialog.show();
        QApplication::processEvents();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST_F(ResetInit, ALanguageSwitchWhileOpen)
{
    TfmResetInit dialog(QStringLiteral("bob"), true, 0);
    dialog.show();
    QApplication::processEvents();
    Lang().SetLanguage(QStringLiteral("German"));
    TranslateOpenForms();
    const QString warning = Lang().Translate(QStringLiteral("Are you sure you want to reset all statistics for %s?"));
    EXPECT_NE(warning, QStringLiteral("Are you sure you want to reset all statistics for %s?"));
    EXPECT_EQ(dialog.lbWarning()->text(), QString(warning).replace(QStringLiteral("%s"), QStringLiteral("'bob'")));
    EXPECT_EQ(dialog.leBytesIn()->EditLabel()->text(), Lang().Translate(QStringLiteral("Received")));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Quellix"));
    Lang().SetLanguage(QStringLiteral("English"));
    TranslateOpenForms();
    EXPECT_EQ(dialog.leBytesIn()->EditLabel()->text(), QStringLiteral("Received"));
    EXPECT_EQ(dialog.lbWarning()->text(), QStringLiteral("Are you sure you want to reset all statistics for 'bob'?"));
}

TEST_F(ResetInit, RendersLightAndDark)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const test::ScopedLook look(dark);
        TfmResetInit dialog(QStringLiteral("All Users Combined"), true, 0, nullptr,
                            {3, EncodeDate(2024, 6, 3), 913, true});
        TfmResetInit none(QStringLiteral("bob"), false, 0);
        for (TfmResetInit* shown : {&dialog, &none}) {
            shown->show();
            QApplication::processEvents();
            const QImage image = test::Shot(*shown, QStringLiteral("reset-init"));
            test::TWindowCheck check;
            EXPECT_EQ(test::CheckWindow(*shown, image, check), QStringList());
            EXPECT_GE(check.Texts, 8);
            // The question first, the amounts under it, received above sent.
            const int warning = shown->lbWarning()->mapTo(shown, QPoint(0, 0)).y();
            const int in = shown->leBytesIn()->mapTo(shown, QPoint(0, 0)).y();
            const int out = shown->leBytesOut()->mapTo(shown, QPoint(0, 0)).y();
            EXPECT_LT(warning, in);
            EXPECT_LT(in, out);
        }
        // The scope is shown only when there is one to show.
        EXPECT_TRUE(dialog.lbScope()->isVisible());
        EXPECT_FALSE(dialog.lbScope()->text().isEmpty());
        EXPECT_FALSE(none.leBytesIn()->Edit()->isEnabled());
    }
}

}  // namespace
}  // namespace quellix
