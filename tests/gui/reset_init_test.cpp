// The question before a usage reset: the warning naming the user (quotes
// doubled), the amounts in each unit and kilo base, the fields disabled without a
// recording source, OK refusing a negative, a non-numeric or a too large amount
// (the dialog stays open), Enter pressing OK and Escape cancelling, a language
// switch while open, and its picture light and dark (QX_SAVE_IMAGES).
#include "gui/reset_init.h"

#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "gui/form_translation.h"
#include "support/qt_print.h"
#include "support/window_shots.h"

#include <QComboBox>
#include <QLabel>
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

TEST_F(ResetInit, EnterPressesOkAndEscapeCancels)
{
    {
        TfmResetInit dialog(QStringLiteral("bob"), true, 0);
        dialog.show();
        QApplication::processEvents();
        dialog.leBytesIn()->SetText(QStringLiteral("7"));
        QTest::keyClick(dialog.leBytesIn()->Edit(), Qt::Key_Return);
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
    if (!test::SavingImages())
        GTEST_SKIP() << "set QX_SAVE_IMAGES to a folder to render the dialog";
    for (const bool dark : {false, true}) {
        const test::ScopedLook look(dark);
        TfmResetInit dialog(QStringLiteral("All Users Combined"), true, 0);
        dialog.show();
        QApplication::processEvents();
        test::Shot(dialog, QStringLiteral("reset-init-%1").arg(QLatin1String(dark ? "dark" : "light")));
        TfmResetInit none(QStringLiteral("bob"), false, 0);
        none.show();
        QApplication::processEvents();
        test::Shot(none, QStringLiteral("reset-init-disabled-%1").arg(QLatin1String(dark ? "dark" : "light")));
    }
}

}  // namespace
}  // namespace quellix
