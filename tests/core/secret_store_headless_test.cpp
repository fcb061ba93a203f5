// Stored secrets on a machine where no keyring answers (no session bus, as on a
// server or in CI): they stay in the private database as before, and the log says
// so once. The suite with a real Secret Service is secret_store_test.cpp.
#include "core/secret_store.h"

#include "core/db.h"
#include "core/monitoring.h"
#include "core/settings.h"
#include "general/email.h"
#include "support/log_capture.h"
#include "support/sqlite_helpers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace quellix;

namespace {

class NoKeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // No session bus, whoever runs the test.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        SetSecretStore(CreateKeychainStore(QStringLiteral("QuellixTest"), 60000, 60000));
    }
    void TearDown() override { SetSecretStore(CreateDatabaseOnlyStore()); }
};

QString StoredSmtpPass(TQuellixDB& db)
{
    return test::QueryText(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SmtpPass'"));
}

}  // namespace

TEST_F(NoKeyringTest, SecretsStayInTheDatabaseAndTheLogSaysSoOnce)
{
    test::LogCapture log;
    QString stored;
    EXPECT_EQ(ProtectSecret(QStringLiteral("smtp"), QStringLiteral("pass-1"), stored), TSecretStatus::NoKeyring);
    EXPECT_EQ(stored, QStringLiteral("pass-1"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQuellixDB db(dir.filePath(QStringLiteral("usage.db3")));
    TSettings settings(QStringList{});
    settings.Load(db);
    settings.SmtpAuto = false;
    settings.SmtpPass = QStringLiteral("pass-2");
    settings.Save(db);
    EXPECT_EQ(StoredSmtpPass(db), QStringLiteral("pass-2"));
    settings.MoveSecretsToKeyring(db);
    EXPECT_EQ(StoredSmtpPass(db), QStringLiteral("pass-2"));
    TEmailSettings mail;
    settings.GetEmailSettings(mail);
    EXPECT_EQ(mail.Password, QStringLiteral("pass-2"));
    EXPECT_TRUE(mail.PasswordError.isEmpty());

    const QString config = QStringLiteral(R"({"wanifname":"lo","target":"127.0.0.1:9","version":2,"community":"c-3"})");
    TSecretStatus status = TSecretStatus::Ok;
    EXPECT_EQ(ProtectSnmpConfig(config, status), config);
    EXPECT_EQ(status, TSecretStatus::NoKeyring);
    TSNMPDevice device;
    device.SetConfig(config);
    EXPECT_ANY_THROW(device.Poll());  // nobody answers on port 9
    EXPECT_EQ(device.GetConfig(), config);

    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("no keyring answers")), 1);
}

// A marker where no keyring answers (a backup restored on a server, say): the send
// and the poll fail with the message; nothing else is used as the secret.
TEST_F(NoKeyringTest, AMarkerWithoutAKeyringFailsWithTheMessage)
{
    const QString marker = QStringLiteral("$keyring$0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(IsSecretMarker(marker));
    QString secret = QStringLiteral("x");
    EXPECT_EQ(RevealSecret(QStringLiteral("smtp"), marker, secret), TSecretStatus::NoKeyring);
    EXPECT_TRUE(secret.isEmpty());

    TSettings settings(QStringList{});
    settings.SmtpAuto = false;
    settings.SmtpHost = QStringLiteral("127.0.0.1:9");
    settings.SmtpPass = marker;
    TEmailSettings mail;
    settings.GetEmailSettings(mail);
    EXPECT_EQ(mail.PasswordError, SecretErrorText(TSecretStatus::NoKeyring));
    TEmailMessage message;
    message.Recipients = QStringLiteral("a@example.invalid");
    message.Subject = QStringLiteral("s");
    QString error;
    EXPECT_FALSE(EmailSender().Send(mail, message, error));
    EXPECT_EQ(error, SecretErrorText(TSecretStatus::NoKeyring));

    TSNMPDevice device;
    device.SetConfig(QStringLiteral(R"({"wanifname":"lo","target":"127.0.0.1:9","version":2,"community":"%1"})")
                         .arg(marker));
    try {
        device.Poll();
        ADD_FAILURE() << "the poll did not fail";
    } catch (const ESecretUnavailable& e) {
        EXPECT_EQ(QString::fromStdString(e.what()), SecretErrorText(TSecretStatus::NoKeyring));
    }
}

TEST(SecretMarker, OnlyTheExactFormIsAMarker)
{
    const struct {
        const char* Text;
        bool Marker;
    } cases[] = {
        {"$keyring$0123456789abcdef0123456789abcdef", true},
        {"$keyring$0123456789ABCDEF0123456789ABCDEF", false},
        {"$keyring$0123456789abcdef0123456789abcde", false},
        {"$keyring$0123456789abcdef0123456789abcdef ", false},
        {"x$keyring$0123456789abcdef0123456789abcdef", false},
        {"$keyring$", false},
        {"", false},
        {"public", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSecretMarker(QString::fromLatin1(c.Text)), c.Marker) << c.Text;
}
