// The SMTP settings of notification and report mail, with a test send. The test
// runs on the mail sender's worker thread, never on the main one; while it runs, OK
// waits for it with the progress shown and Cancel abandons it. The recipient
// address is handed in and back: the caller keeps it (the settings or a report).
#pragma once

#include "gui/base_dialog.h"

#include <QString>
#include <atomic>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;

namespace quellix {

class TLabeledEdit;
class TSettings;
struct TEmailSettings;

// Where the dialog was opened from: the settings window's notifications page, or
// an automatic report's Add or Edit dialog (itself over the settings window).
enum class TEmailSettingsOpener { SettingsWindow, ReportDialog };

// What a refused password is told with after the dialog's save: only the e-mail
// settings were saved, the windows still open under it keep their changes until
// their own OK (and Apply).
QString EmailPasswordKeptForRunText(TEmailSettingsOpener opener);

class TfmEmailSettings : public TfmBaseDialog {
    Q_OBJECT
public:
    explicit TfmEmailSettings(QWidget* owner = nullptr);
    // Abandons a test still running (its result is dropped).
    ~TfmEmailSettings() override;

    // Shows the dialog over the program's settings; on OK stores the Smtp settings
    // (saved at once, a refused password told in the words for opener) and answers
    // true with the address typed. Otherwise false and nothing changes.
    static bool Execute(QString& address, QWidget* owner = nullptr,
                        TEmailSettingsOpener opener = TEmailSettingsOpener::SettingsWindow);

    // The controls from the settings and an address, and back.
    void LoadFrom(const TSettings& settings, const QString& address);
    void StoreTo(TSettings& settings, QString& address) const;
    // Fills the record's fields the dialog shows; the others keep what the caller
    // put there (the settings' defaults). False when the server text is refused.
    bool BuildEmailSettings(TEmailSettings& mail) const;

    QCheckBox* cbSmtpAuto() const { return m_cbSmtpAuto; }
    TLabeledEdit* leSmtpHost() const { return m_leSmtpHost; }
    TLabeledEdit* leSmtpAddr() const { return m_leSmtpAddr; }
    TLabeledEdit* leSmtpUser() const { return m_leSmtpUser; }
    TLabeledEdit* leSmtpPass() const { return m_leSmtpPass; }
    QComboBox* cmbSmtpConn() const { return m_cmbSmtpConn; }
    QPushButton* btTest() const { return m_btTest; }
    QLabel* lbProgress() const { return m_lbProgress; }
    QLabel* lbStorage() const { return m_lbStorage; }
    // Says beside the password that it goes into the private database file (where no
    // keyring has ever answered); hidden otherwise.
    void ShowStorageNote(bool show);
    bool TestRunning() const { return m_testRunning; }

    // Tests give the sender a private certificate authority.
    QString CAFile;

    void ValidateInput(bool& ok) override;
    void acTestExecute();

private:
    void EnableDisableItems();
    void acTestUpdate();
    void TestDone(bool success, const QString& errorText);
    // The server text, or a message naming what is wrong with it.
    bool CheckHost();

    QCheckBox* m_cbSmtpAuto;
    TLabeledEdit* m_leSmtpHost;
    TLabeledEdit* m_leSmtpAddr;
    TLabeledEdit* m_leSmtpUser;
    TLabeledEdit* m_leSmtpPass;
    QLabel* m_lbConnType;
    QComboBox* m_cmbSmtpConn;
    QLabel* m_lbProgress;
    QLabel* m_lbStorage;
    QPushButton* m_btTest;
    bool m_testRunning = false;
};

}  // namespace quellix
