// The e-mail settings dialog; see email_settings.h.
#include "gui/email_settings.h"

#include "core/db.h"
#include "core/db_settings.h"
#include "core/dialogs.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "general/email.h"
#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "gui/form_translation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quellix {

// Edits the mail server settings in a modal dialog and can send a test message with the values
// currently in the controls. Execute runs a session: LoadFrom fills the controls, and only an
// accepted dialog reaches StoreTo and the save. A test goes another way: acTestExecute has
// BuildEmailSettings copy the controls into a record, hands it to the mail sender and gets the
// answer in TestDone. m_testRunning links the two paths: EnableDisableItems greys the controls by
// it, and ValidateInput holds back OK until the answer is in.
TfmEmailSettings::TfmEmailSettings(QWidget* owner)
    : TfmBaseDialog(owner), m_cbSmtpAuto(new QCheckBox(QStringLiteral("Use automatic settings"), this)),
      m_leSmtpHost(new TLabeledEdit(this)), m_leSmtpAddr(new TLabeledEdit(this)), m_leSmtpUser(new TLabeledEdit(this)),
      m_leSmtpPass(new TLabeledEdit(this)), m_lbConnType(new QLabel(QStringLiteral("Connection"), this)),
      m_cmbSmtpConn(new QComboBox(this)), m_lbProgress(new QLabel(this)),
      m_lbStorage(new QLabel(QString::fromLatin1(kDatabaseStorageNote), this))
{
    setObjectName(QStringLiteral("fmEmailSettings"));
    setWindowTitle(QStringLiteral("Email Settings"));
    m_cbSmtpAuto->setObjectName(QStringLiteral("cbSmtpAuto"));
    const struct {
        TLabeledEdit* edit;
        const char* name;
        const char* label;
    } edits[] = {
        {m_leSmtpHost, "leSmtpHost", "SMTP server"},
        {m_leSmtpAddr, "leSmtpAddr", "Email address"},
        {m_leSmtpUser, "leSmtpUser", "Username"},
        {m_leSmtpPass, "leSmtpPass", "Password"},
    };
    for (const auto& e : edits) {
        e.edit->setObjectName(QString::fromLatin1(e.name));
        e.edit->EditLabel()->setText(QString::fromLatin1(e.label));
    }
    m_leSmtpPass->Edit()->setEchoMode(QLineEdit::Password);
    m_cmbSmtpConn->setObjectName(QStringLiteral("cmbSmtpConn"));
    // The item index is stored as SmtpConn and passed on as the mail's Connection, so the items
    // must keep the order of the kSmtp constants.
    m_cmbSmtpConn->addItems({QStringLiteral("Regular"), QStringLiteral("Secure to standard port (STARTTLS)"),
                             QStringLiteral("Secure to dedicated port (TLS)")});
    m_lbConnType->setObjectName(QStringLiteral("lbConnType"));
    m_lbConnType->setBuddy(m_cmbSmtpConn);
    m_lbProgress->setObjectName(QStringLiteral("lbProgress"));
    m_lbProgress->hide();
    m_lbStorage->setObjectName(QStringLiteral("lbStorage"));
    m_lbStorage->setWordWrap(true);
    m_lbStorage->hide();

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(10);
    grid->addWidget(m_cbSmtpAuto, 0, 0, 1, 2);
    grid->addWidget(m_leSmtpHost, 1, 0);
    grid->addWidget(m_leSmtpAddr, 1, 1);
    grid->addWidget(m_leSmtpUser, 2, 0);
    grid->addWidget(m_leSmtpPass, 2, 1);
    // Row 3, column 1 puts the note directly under the password field.
    grid->addWidget(m_lbStorage, 3, 1);
    auto* conn = new QVBoxLayout;
    conn->setSpacing(2);
    conn->addWidget(m_lbConnType);
    conn->addWidget(m_cmbSmtpConn);
    grid->addLayout(conn, 4, 0, 1, 2);
    ContentLayout()->addLayout(grid);
    ContentLayout()->addStretch(1);
    ContentLayout()->addWidget(m_lbProgress);

    // The button must exist before the first EnableDisableItems call, which ends in acTestUpdate
    // and uses m_btTest.
    m_btTest = AddButton(QStringLiteral("Test"));
    m_btTest->setObjectName(QStringLiteral("btTest"));
    connect(m_btTest, &QPushButton::clicked, this, &TfmEmailSettings::acTestExecute);
    connect(m_cbSmtpAuto, &QCheckBox::toggled, this, &TfmEmailSettings::EnableDisableItems);
    // Only the server and address texts are watched, as acTestUpdate reads no other edit.
    connect(m_leSmtpHost->Edit(), &QLineEdit::textChanged, this, &TfmEmailSettings::acTestUpdate);
    connect(m_leSmtpAddr->Edit(), &QLineEdit::textChanged, this, &TfmEmailSettings::acTestUpdate);

    resize(560, 300);
    // Comes after resize, because centring works from the window's size.
    if (!owner)
        CenterOnScreen(this);
    EnableDisableItems();
    m_leSmtpAddr->setFocus();
}

TfmEmailSettings::~TfmEmailSettings() = default;

QString EmailPasswordKeptForRunText(TEmailSettingsOpener opener)
{
    // Opened from a report's dialog, two windows underneath still hold unsaved changes, so this
    // text names both; the other one names the settings window alone.
    if (opener == TEmailSettingsOpener::ReportDialog)
        return Tr("The keyring did not take the email password: it did not answer, stayed locked or declined the "
                  "access. Only the email settings were saved; the report is saved with OK in its window, the "
                  "settings window's own changes with OK or Apply. The password is kept only for this run of Quellix "
                  "and offered to the keyring again at the next save.");
    return Tr("The keyring did not take the email password: it did not answer, stayed locked or declined the access. "
              "Only the email settings were saved; the settings window saves its own changes with OK or Apply. The "
              "password is kept only for this run of Quellix and offered to the keyring again at the next save.");
}

bool TfmEmailSettings::Execute(QString& address, QWidget* owner, TEmailSettingsOpener opener)
{
    TfmEmailSettings dialog(owner);
    TSettings& settings = Settings();
    dialog.LoadFrom(settings, address);
    dialog.ShowStorageNote(!SecretsLiveInKeyring(Database()) && !KeyringAnsweredThisRun());
    // Cancel leaves before StoreTo, so neither address nor the settings have been touched.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.StoreTo(settings, address);
    // Only these settings are saved here: the windows under the dialog save theirs
    // with their own OK.
    settings.SaveTellingRefusalIn(EmailPasswordKeptForRunText(opener));
    return true;
}

void TfmEmailSettings::LoadFrom(const TSettings& settings, const QString& address)
{
    m_leSmtpAddr->SetText(address);
    m_leSmtpHost->SetText(settings.SmtpHost);
    m_leSmtpUser->SetText(settings.SmtpUser);
    m_leSmtpPass->SetText(settings.SmtpPass);
    m_cbSmtpAuto->setChecked(settings.SmtpAuto);
    // A stored value above kSmtpTLS matches no item and falls back to kSmtpRegular.
    m_cmbSmtpConn->setCurrentIndex(settings.SmtpConn <= kSmtpTLS ? settings.SmtpConn : kSmtpRegular);
    // Called outright because setChecked emits toggled only when the state changes: loading
    // SmtpAuto false into a fresh, unchecked box emits nothing.
    EnableDisableItems();
}

void TfmEmailSettings::StoreTo(TSettings& settings, QString& address) const
{
    // The address, user name and password are taken exactly as typed; only the server text is
    // trimmed.
    address = m_leSmtpAddr->Text();
    settings.SmtpHost = m_leSmtpHost->Text().trimmed();
    settings.SmtpUser = m_leSmtpUser->Text();
    // If the field was loaded with the keyring marker and not edited, the marker itself goes back
    // into the settings, not the password it stands for.
    settings.SmtpPass = m_leSmtpPass->Text();
    // currentIndex is -1 when nothing is selected. Without the max, the cast to uint8_t would turn
    // that into 255.
    settings.SmtpConn = static_cast<uint8_t>(std::max(0, m_cmbSmtpConn->currentIndex()));
    settings.SmtpAuto = m_cbSmtpAuto->isChecked();
}

bool TfmEmailSettings::BuildEmailSettings(TEmailSettings& mail) const
{
    // With automatic settings the server text is not parsed, and Host and Port keep what the
    // caller put in the record.
    mail.UseAutomatic = m_cbSmtpAuto->isChecked();
    if (!mail.UseAutomatic) {
        QString host;
        int port = 0;
        // A refused server text returns with the record half filled: UseAutomatic is already
        // overwritten. The caller must not send with it.
        if (!ParseHostPort(m_leSmtpHost->Text().trimmed(), host, port))
            return false;
        mail.Host = host;
        mail.Port = port;
    }
    mail.User = m_leSmtpUser->Text();
    // The stored marker stands for the keyring's password, read on the sending thread.
    mail.Password = m_leSmtpPass->Text();
    // The record may arrive with an error or a reader from the stored settings. Both are cleared
    // so that a password typed here is used as it stands; the reader is set again only for a
    // marker.
    mail.PasswordError.clear();
    mail.ReadPassword = nullptr;
    if (IsSecretMarker(mail.Password))
        mail.ReadPassword = RevealEmailPassword;
    mail.Connection = static_cast<uint8_t>(std::max(0, m_cmbSmtpConn->currentIndex()));
    if (!CAFile.isEmpty())
        mail.CAFile = CAFile;
    return true;
}

void TfmEmailSettings::ShowStorageNote(bool show)
{
    m_lbStorage->setVisible(show);
}

void TfmEmailSettings::EnableDisableItems()
{
    // The address field is not in the list below: it is needed in automatic mode too, as the
    // test's recipient.
    const bool manual = !m_cbSmtpAuto->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_leSmtpHost, m_leSmtpUser, m_leSmtpPass, m_cmbSmtpConn,
                                                      m_lbConnType, m_lbStorage})
        w->setEnabled(manual && !m_testRunning);
    // The test button depends on the same two states, the check box and a running test, so it is
    // refreshed along with the fields.
    acTestUpdate();
}

void TfmEmailSettings::acTestUpdate()
{
    // A light check made at each keystroke. The form of the server text is judged only by
    // CheckHost, on Test or OK, so no message interrupts the typing.
    bool enabled = m_leSmtpAddr->Text().contains(QLatin1Char('@'));
    if (!m_cbSmtpAuto->isChecked() && m_leSmtpHost->Text().trimmed().isEmpty())
        enabled = false;
    m_btTest->setEnabled(enabled && !m_testRunning);
}

bool TfmEmailSettings::CheckHost()
{
    // The server field is greyed in automatic mode, so text left in it must not block OK or the
    // test.
    if (m_cbSmtpAuto->isChecked())
        return true;
    QString host;
    int port = 0;
    if (ParseHostPort(m_leSmtpHost->Text().trimmed(), host, port))
        return true;
    ShowErrorMessage(Tr("The SMTP server must be a host or address, optionally followed by a colon and a port from 1 "
                        "to 65535"));
    m_leSmtpHost->setFocus(Qt::OtherFocusReason);
    return false;
}

void TfmEmailSettings::acTestExecute()
{
    if (m_testRunning || !CheckHost())
        return;
    TEmailSettings mail;
    // The stored settings go in first and the controls over them. The other way round, the test
    // would use the saved values instead of those on screen.
    Settings().GetEmailSettingsUnrevealed(mail);
    if (!BuildEmailSettings(mail))
        return;
    auto msg = std::make_unique<TEmailMessage>();
    msg->Subject = Tr("Test message from Quellix");
    msg->Body = msg->Subject;
    msg->Recipients = m_leSmtpAddr->Text();
    // Set before EnableDisableItems, which reads the flag to grey the fields and the test button
    // and so prevents a second test.
    m_testRunning = true;
    ShowProgress(m_lbProgress, "Sending the test message...");
    EnableDisableItems();
    // The message is moved into the call, so msg is null afterwards.
    EmailSender().SendAsync(
        mail, std::move(msg), [this](bool success, const QString& errorText) { TestDone(success, errorText); }, this,
        JobCancel());
}

void TfmEmailSettings::TestDone(bool success, const QString& errorText)
{
    // Cleared before EnableDisableItems, which would otherwise leave the controls greyed.
    m_testRunning = false;
    ShowProgress(m_lbProgress, nullptr);
    EnableDisableItems();
    fmModalControls()->btOK()->setEnabled(true);
    if (success)
        ShowInfoMessage(Tr("Email sent successfully"));
    else
        ShowErrorMessage(Tr("Email sending failed") + QStringLiteral("\n\n") + errorText);
    // Comes last, when the result has been shown and m_testRunning is false, so a ValidateInput
    // that runs after it no longer finds a test to wait for.
    JobAnswered();
}

void TfmEmailSettings::ValidateInput(bool& ok)
{
    // The input is judged before the wait, so a wrong entry is reported at once even while a test
    // runs. CheckHost, with its own message, runs only if the required fields passed.
    ok = CheckRequiredEdits({m_leSmtpHost, m_leSmtpAddr}) && CheckHost();
    if (ok && m_testRunning) {
        // The test's worker still uses these settings: close once it has answered.
        WaitForJob(m_lbProgress, "Waiting for the test message to finish...");
        // The input is valid here, yet ok is false: this refusal only keeps the dialog open while
        // the test runs.
        ok = false;
    }
    // A new password goes to the keyring when the settings are saved, in the
    // background: the dialog never waits for an unlock prompt, and a keyring that
    // declines costs only the password, which then serves this run (the settings say so).
}

}  // namespace quellix
