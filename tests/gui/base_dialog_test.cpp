// The dialog base: OK closes only when the input check agrees, Enter is OK and Esc
// is Cancel without the check, "%s is required" names the first enabled empty field
// and focuses it, and added buttons stand left of OK, at least OK's size.
#include "gui/base_dialog.h"

#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "support/modal.h"
#include "support/qt_print.h"
#include "support/recording_display.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace quellix {
namespace {

using test::ScopedRecordingDisplay;
using test::WhenModal;

// A dialog whose check does nothing but count its calls and answer with Agree. It overwrites ok
// each time, so the value passed in has no influence.
class CheckedDialog : public TfmBaseDialog {
public:
    bool Agree = true;
    int Checks = 0;
    void ValidateInput(bool& ok) override
    {
        ++Checks;
        ok = Agree;
    }
};

class BaseDialogTest : public ::testing::Test {
protected:
    // The messages compared below are English, and a test before may have left another language.
    void SetUp() override { Lang().SetLanguage(QStringLiteral("English")); }
    ScopedRecordingDisplay display;
};

TEST_F(BaseDialogTest, EnterRunsTheCheckAndClosesOnlyWhenItAgrees)
{
    CheckedDialog dialog;
    dialog.Agree = false;
    // Registered before exec(), which blocks: the function runs once the dialog is up as the modal
    // window, and its last key press must close it.
    WhenModal<CheckedDialog>([](CheckedDialog* d) {
        QTest::keyClick(d, Qt::Key_Return);  // refused: stays open
        EXPECT_TRUE(d->isVisible());
        // Only the answer of the check changes between the two keys, so the refusal came from the
        // check. Return and the keypad's Enter each run it once, which gives the 2 counted at the
        // end.
        d->Agree = true;
        QTest::keyClick(d, Qt::Key_Enter);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.Checks, 2);
}

TEST_F(BaseDialogTest, EscapeAndCancelNeverRunTheCheck)
{
    for (bool escape : {true, false}) {
        // A new dialog for each round, so that Checks starts from 0 again.
        CheckedDialog dialog;
        WhenModal<CheckedDialog>([escape](CheckedDialog* d) {
            if (escape)
                QTest::keyClick(d, Qt::Key_Escape);
            else
                d->fmModalControls()->btCancel()->click();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected) << "escape " << escape;
        EXPECT_EQ(dialog.Checks, 0) << "escape " << escape;
    }
}

TEST_F(BaseDialogTest, RequiredFieldsReportTheFirstEnabledEmptyOne)
{
    TfmBaseDialog dialog;
    auto* server = new TLabeledEdit(&dialog);
    server->EditLabel()->setText(QStringLiteral("SMTP server"));
    auto* address = new TLabeledEdit(&dialog);
    address->EditLabel()->setText(QStringLiteral("Email address"));
    auto* port = new QLineEdit(&dialog);
    auto* plain = new QWidget(&dialog);  // no text at all: never required
    for (QWidget* w : QList<QWidget*>{server, address, port, plain})
        dialog.ContentLayout()->addWidget(w);
    // QApplication::focusWidget() reports a widget only in the active window, so the dialog has to
    // be shown and active for the focus checks below.
    dialog.show();
    QApplication::setActiveWindow(&dialog);

    struct Case {
        bool serverEnabled;
        QString serverText, addressText, portText;
        bool passes;
        QString message;  // the one box shown, if any
        QWidget* focused;
    };
    // Fields are checked in the order server, address, port. The first row has all three empty and
    // still expects one message, for the server; the second disables the server, so the same input
    // leads to the address.
    const Case cases[] = {
        {true, "", "", "", false, "SMTP server is required", server->Edit()},      // two empty: only the first
        {false, "", "", "", false, "Email address is required", address->Edit()},  // disabled is skipped
        {true, "mail", "", "25", false, "Email address is required", address->Edit()},
        {true, "mail", "me@example.org", "", false, "Port is required", port},
        {true, "mail", "me@example.org", "25", true, "", nullptr},
        {false, "", "me@example.org", "25", true, "", nullptr},
    };
    for (const Case& c : cases) {
        display.Log->Messages.clear();
        server->setEnabled(c.serverEnabled);
        server->SetText(c.serverText);
        address->SetText(c.addressText);
        port->setText(c.portText);
        // Takes the focus off the fields, so a field that has it afterwards got it from this
        // case's check and not from an earlier one.
        plain->setFocus();
        const bool edits = TfmBaseDialog::CheckRequiredEdits({server, address});
        // The second check runs only when the first has passed, which keeps it to one message per
        // case. The port has no label of its own, so its name comes from the second list, matched
        // by position.
        const bool passes = edits
                            && TfmBaseDialog::CheckRequiredControls({port, plain}, {QStringLiteral("Port"), "Plain"});
        EXPECT_EQ(passes, c.passes) << c.message.toStdString();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(display.Log->Messages.empty());
            // A case that passes has no message to read and no focus to compare.
            continue;
        }
        ASSERT_EQ(display.Log->Messages.size(), 1u) << c.message.toStdString();
        EXPECT_EQ(display.Log->Messages[0].first, mkInfo);
        EXPECT_EQ(display.Log->Messages[0].second, c.message);
        EXPECT_EQ(QApplication::focusWidget(), c.focused) << c.message.toStdString();
    }
}

TEST_F(BaseDialogTest, RequiredMessageIsTranslated)
{
    Lang().SetLanguage(QStringLiteral("German"));
    TfmBaseDialog dialog;
    auto* edit = new TLabeledEdit(&dialog);
    edit->EditLabel()->setText(QStringLiteral("Name"));
    EXPECT_FALSE(TfmBaseDialog::CheckRequiredEdits({edit}));
    ASSERT_EQ(display.Log->Messages.size(), 1u);
    const QString pattern = Lang().Translate(QStringLiteral("%s is required"));
    // If the table had no German entry, the comparison below would pass with the English pattern
    // and prove nothing.
    ASSERT_NE(pattern, QStringLiteral("%s is required"));
    // A copy is made because replace() changes the string it is called on.
    EXPECT_EQ(display.Log->Messages[0].second, QString(pattern).replace(QStringLiteral("%s"), QStringLiteral("Name")));
    // The language belongs to the whole process and this fixture has no TearDown, so the test puts
    // it back itself.
    Lang().SetLanguage(QStringLiteral("English"));
}

TEST_F(BaseDialogTest, AddedButtonsStandLeftOfOkAtLeastItsSize)
{
    TfmBaseDialog dialog;
    QPushButton* first = dialog.AddButton(QStringLiteral("Test"));
    QPushButton* second = dialog.AddButton(QStringLiteral("A much longer caption than OK has"));
    // Wide enough for the long caption. Positions and widths can be relied on only after the
    // dialog is shown and the layout has run.
    dialog.resize(700, 200);
    dialog.show();
    QApplication::processEvents();
    const QPushButton* ok = dialog.fmModalControls()->btOK();
    const QPushButton* cancel = dialog.fmModalControls()->btCancel();
    EXPECT_LT(ok->x(), cancel->x());
    EXPECT_LT(first->x(), ok->x());
    // A button added later goes further to the left, so the row reads: second, first, OK, Cancel.
    EXPECT_LT(second->x(), first->x());
    EXPECT_GE(ok->width(), TfmModalButtons::kButtonWidth);
    EXPECT_GE(ok->height(), TfmModalButtons::kButtonHeight);
    EXPECT_GE(first->width(), ok->width());
    EXPECT_GE(first->height(), ok->height());
    EXPECT_GT(second->width(), first->width());  // grown to its caption
    // Cancel ends at the right edge of the content.
    EXPECT_EQ(cancel->mapTo(&dialog, QPoint(cancel->width() - 1, 0)).x(),
              dialog.width() - TfmBaseDialog::kBorderWidth - 1);
}

}  // namespace
}  // namespace quellix
