// The password prompt; see pass_prompt.h.
#include "gui/pass_prompt.h"

#include "core/dialogs.h"
#include "core/settings.h"
#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "gui/controls/svg_paint_box.h"
#include "gui/form_placement.h"

#include <QVBoxLayout>

namespace quellix {

TfmPassPrompt::TfmPassPrompt(QWidget* owner)
    : TfmBaseDialog(owner), m_pbPassword(new TSvgPaintBox(QStringLiteral("MAIN_ICON"), taLeftJustify, tlCenter, this)),
      m_lePassword(new TLabeledEdit(this))
{
    // The object names here and below are fixed identifiers, not shown text, so they are not
    // translated.
    setObjectName(QStringLiteral("fmPassPrompt"));
    setWindowTitle(QStringLiteral("Password input"));
    m_pbPassword->setObjectName(QStringLiteral("pbPassword"));
    m_pbPassword->setFixedHeight(48);
    m_lePassword->setObjectName(QStringLiteral("lePassword"));
    m_lePassword->EditLabel()->setText(QStringLiteral("Please enter the password"));
    m_lePassword->Edit()->setEchoMode(QLineEdit::Password);
    ContentLayout()->addWidget(m_pbPassword);
    // The equal stretches above and below the field keep it in the middle of the space left under
    // the picture.
    ContentLayout()->addStretch(1);
    ContentLayout()->addWidget(m_lePassword);
    ContentLayout()->addStretch(1);
    resize(400, 210);
    CenterOnScreen(this);
    m_lePassword->setFocus();
}

// The dialog lives on the stack and exec() blocks until it closes. password is written only after
// OK, so a cancelled prompt leaves the caller's string as it was.
bool TfmPassPrompt::Prompt(const QString& caption, QString& password)
{
    TfmPassPrompt dialog;
    dialog.m_lePassword->EditLabel()->setText(caption);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    password = dialog.m_lePassword->Text();
    return true;
}

bool TfmPassPrompt::CheckPassword()
{
    TSettings& settings = Settings();
    if (!settings.HasUserPassword())
        return true;
    QString password;
    // Only Cancel ends here. OK on an empty field goes on to the check and counts as an entry like
    // any other.
    if (!Prompt(Lang().Translate(QStringLiteral("Please enter the password")), password))
        return false;
    if (!settings.CheckUserPassword(password)) {
        ShowErrorMessage(Lang().Translate(QStringLiteral("The password is incorrect")));
        return false;
    }
    return true;
}

void TfmPassPrompt::SetPassword()
{
    QString first;
    QString second;
    // Nothing is stored until both entries are in and equal, so Cancel at either step keeps the
    // password already set.
    if (!Prompt(Lang().Translate(QStringLiteral("Enter a password to set")), first))
        return;
    if (!Prompt(Lang().Translate(QStringLiteral("Confirm the password")), second))
        return;
    // The comparison is exact, including case and spaces. Two empty entries are equal and go on to
    // be stored.
    if (first != second) {
        ShowErrorMessage(Lang().Translate(QStringLiteral("The passwords do not match!")));
        return;
    }
    TSettings& settings = Settings();
    settings.SetUserPassword(first);
    // Saving comes before the message, so a save that fails with an exception never tells the user
    // that the application is protected.
    settings.Save();
    if (!first.isEmpty())
        ShowInfoMessage(Lang().Translate(QStringLiteral(
            "You have password-protected the application. This password will be required to access the settings, "
            "reset usage data and quit the application.")));
}

}  // namespace quellix
