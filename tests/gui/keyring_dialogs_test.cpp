// The e-mail settings dialog against a real Secret Service (a keyring of the test's
// own, see support/keyring_session.h): a typed password goes to the keyring in the
// background, and a keyring that stays locked costs only the password: every other
// field is saved, and the message says the password is kept for this run.
#include "gui/email_settings.h"

#include "core/db.h"
#include "core/secret_store.h"
#include "core/settings.h"
#include "general/email.h"
#include "general/lang.h"
#include "gui/controls/labeled_edit.h"
#include "support/keyring_session.h"
#include "support/modal.h"
#include "support/recording_display.h"
#include "support/sqlite_helpers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

using namespace quellix;
using quellix::test::WhenModal;

namespace {

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new test::TKeyringEnvironment);

class KeyringDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::TKeyringEnvironment::Error().isEmpty()) << test::TKeyringEnvironment::Error().toStdString();
        ASSERT_TRUE(dir.isValid());
        Lang().SetLanguage(QStringLiteral("English"));
        SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("Quellix.db3"))));
        FreeSettings();
        TSettings& s = Settings();
        s.SmtpAuto = false;
        s.SmtpHost = QStringLiteral("127.0.0.1:2525");
        s.SmtpUser = QStringLiteral("mailer");
    }
    void TearDown() override
    {
        EmailSender().WaitForPending();
        QCoreApplication::processEvents();
        FreeSettings();
        FreeDatabase();
    }
    static QString StoredPass()
    {
        return test::QueryText(Database(),
                               QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SmtpPass'"));
    }

    QTemporaryDir dir;
    test::ScopedRecordingDisplay display;
};

}  // namespace

// The keyring's answer to a save: its write in the background, then its step on the
// main thread.
void Settle()
{
    EXPECT_TRUE(WaitSecretWrites(150000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

TEST_F(KeyringDialogTest, ATypedPasswordGoesToTheKeyringAndARefusedOneKeepsTheOtherFields)
{
    QString address = QStringLiteral("to@example.invalid");
    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) {
        dialog->leSmtpPass()->SetText(QStringLiteral("typed-in-dialog-9d1"));
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    ASSERT_TRUE(TfmEmailSettings::Execute(address));
    Settle();
    const QString marker = Settings().SmtpPass;
    EXPECT_TRUE(IsSecretMarker(marker)) << marker.toStdString();
    EXPECT_EQ(StoredPass(), marker);
    TEmailSettings mail;
    Settings().GetEmailSettings(mail);
    EXPECT_EQ(mail.Password, QStringLiteral("typed-in-dialog-9d1"));

    // Opened again and confirmed unchanged: the same entry.
    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
    ASSERT_TRUE(TfmEmailSettings::Execute(address));
    Settle();
    EXPECT_EQ(StoredPass(), marker);
    EXPECT_TRUE(display.Log->Messages.empty());

    // The keyring stays locked (its unlock cannot be answered here): the dialog closes
    // as ever, the server, user name and address are saved, and the message says that
    // only the password is kept, for this run. Nothing of it reaches the file.
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->LockAll());
    WhenModal<TfmEmailSettings>([&](TfmEmailSettings* dialog) {
        dialog->leSmtpPass()->SetText(QStringLiteral("typed-while-locked-4e2"));
        dialog->findChild<TLabeledEdit*>(QStringLiteral("leSmtpHost"))->SetText(QStringLiteral("127.0.0.1:2626"));
        dialog->findChild<TLabeledEdit*>(QStringLiteral("leSmtpUser"))->SetText(QStringLiteral("other-user"));
        dialog->findChild<TLabeledEdit*>(QStringLiteral("leSmtpAddr"))->SetText(QStringLiteral("new@example.invalid"));
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    ASSERT_TRUE(TfmEmailSettings::Execute(address));
    Settle();
    EXPECT_EQ(display.Log->Texts(), QStringList{SecretKeptForRunText()});
    EXPECT_EQ(address, QStringLiteral("new@example.invalid"));
    const auto stored = [](const char* key) {
        return test::QueryText(Database(), QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = '%1'")
                                               .arg(QLatin1String(key)));
    };
    EXPECT_EQ(stored("SmtpHost"), QStringLiteral("127.0.0.1:2626"));
    EXPECT_EQ(stored("SmtpUser"), QStringLiteral("other-user"));
    EXPECT_EQ(StoredPass(), marker);
    // Kept for this run, and offered again at the next save.
    EXPECT_EQ(Settings().SmtpPass, QStringLiteral("typed-while-locked-4e2"));
    QFile file(dir.filePath(QStringLiteral("Quellix.db3")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("typed-while-locked-4e2"));
    // Unlocked again, as its owner would: the next run of the test finds it as this one did.
    EXPECT_TRUE(test::TKeyringEnvironment::Session()->UnlockLogin());
}
