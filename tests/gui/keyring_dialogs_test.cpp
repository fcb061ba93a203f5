// The e-mail settings dialog against a real Secret Service (a keyring of the test's
// own, see support/keyring_session.h): a typed password goes to the keyring, and a
// keyring that stays locked leaves the dialog open with the message, nothing stored.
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

TEST_F(KeyringDialogTest, ATypedPasswordGoesToTheKeyringAndALockedKeyringStoresNothing)
{
    QString address = QStringLiteral("to@example.invalid");
    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) {
        dialog->leSmtpPass()->SetText(QStringLiteral("typed-in-dialog-9d1"));
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    ASSERT_TRUE(TfmEmailSettings::Execute(address));
    const QString marker = Settings().SmtpPass;
    EXPECT_TRUE(IsSecretMarker(marker)) << marker.toStdString();
    EXPECT_EQ(StoredPass(), marker);
    TEmailSettings mail;
    Settings().GetEmailSettings(mail);
    EXPECT_EQ(mail.Password, QStringLiteral("typed-in-dialog-9d1"));

    // Opened again and confirmed unchanged: the same entry.
    WhenModal<TfmEmailSettings>([](TfmEmailSettings* dialog) { QTest::keyClick(dialog, Qt::Key_Return); });
    ASSERT_TRUE(TfmEmailSettings::Execute(address));
    EXPECT_EQ(StoredPass(), marker);
    EXPECT_TRUE(display.Log->Messages.empty());

    // The keyring stays locked (its unlock cannot be answered here): the dialog says
    // so and stays open; nothing new is stored.
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->LockAll());
    QStringList shown;
    bool stayedOpen = false;
    WhenModal<TfmEmailSettings>([&](TfmEmailSettings* dialog) {
        dialog->leSmtpPass()->SetText(QStringLiteral("typed-while-locked-4e2"));
        QTest::keyClick(dialog, Qt::Key_Return);
        shown = display.Log->Texts();
        stayedOpen = dialog->isVisible();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_FALSE(TfmEmailSettings::Execute(address));
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(shown, QStringList{SecretStoreErrorText()});
    EXPECT_EQ(StoredPass(), marker);
    EXPECT_EQ(Settings().SmtpPass, marker);
    QFile file(dir.filePath(QStringLiteral("Quellix.db3")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("typed-while-locked-4e2"));
}
