// Stored secrets on a machine where no keyring answers (no session bus, as on a
// server or in CI): they stay in the private database as before, and the log says
// so once. The suite with a real Secret Service is secret_store_test.cpp.
#include "core/secret_store.h"

#include "core/db.h"
#include "core/db_settings.h"
#include "core/monitoring.h"
#include "core/settings.h"
#include "general/email.h"
#include "support/keyring_session.h"
#include "support/log_capture.h"
#include "support/sqlite_helpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <vector>

using namespace quellix;
using quellix::test::StoredSmtpPass;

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

// Whether the database file or its journal holds the text anywhere, freed pages too.
bool FileHolds(const QString& fileName, const QString& text)
{
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")}) {
        QFile file(fileName + suffix);
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
            return true;
    }
    return false;
}

const QString kMarker = QStringLiteral("$keyring$0123456789abcdef0123456789abcdef");

// The file's settings with a manual mail server whose password is typed in, saved.
void SavePassword(TQuellixDB& db, TSettings& settings, const QString& password)
{
    settings.Load(db);
    settings.SmtpAuto = false;
    settings.SmtpPass = password;
    settings.Save(db);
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
    SavePassword(db, settings, QStringLiteral("pass-2"));
    EXPECT_EQ(StoredSmtpPass(db), QStringLiteral("pass-2"));
    settings.MoveSecretsToKeyring(db);
    EXPECT_TRUE(WaitSecretWrites(150000));
    QCoreApplication::sendPostedEvents();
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

// A file whose secrets live in the keyring, opened where no keyring answers: a password
// typed now serves the run from memory and never reaches the file in the clear, not
// even once its marker is gone. A router's marker alone makes a file such a one.
TEST_F(NoKeyringTest, AFileThatKeepsItsSecretsInTheKeyringNeverGetsOneInTheClear)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("usage.db3"));
    TQuellixDB db(file);
    {
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('SmtpAuto', 0), "
                               "('SmtpPass', '%1')")
                    .arg(kMarker));
    }
    EXPECT_TRUE(SecretsLiveInKeyring(db));
    TSettings settings(QStringList{});
    settings.Load(db);
    settings.SmtpPass = QStringLiteral("typed-while-absent-1");
    settings.Save(db);
    settings.Save(db);
    EXPECT_EQ(StoredSmtpPass(db), kMarker);
    EXPECT_EQ(settings.SmtpPass, QStringLiteral("typed-while-absent-1"));
    TEmailSettings mail;
    settings.GetEmailSettings(mail);
    EXPECT_EQ(mail.Password, QStringLiteral("typed-while-absent-1"));
    EXPECT_EQ(test::QueryText(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SecretsInKeyring'")),
              QStringLiteral("1"));
    // The password cleared: the marker goes, the file still takes none in the clear.
    settings.SmtpPass.clear();
    settings.Save(db);
    EXPECT_TRUE(StoredSmtpPass(db).isEmpty());
    settings.SmtpPass = QStringLiteral("typed-again-2");
    settings.Save(db);
    EXPECT_TRUE(StoredSmtpPass(db).isEmpty());
    EXPECT_EQ(settings.SmtpPass, QStringLiteral("typed-again-2"));
    EXPECT_FALSE(FileHolds(file, QStringLiteral("typed-while-absent-1")));
    EXPECT_FALSE(FileHolds(file, QStringLiteral("typed-again-2")));

    const QString routerFile = dir.filePath(QStringLiteral("router.db3"));
    TQuellixDB routerDb(routerFile);
    EXPECT_FALSE(SecretsLiveInKeyring(routerDb));
    {
        TSQLiteLock lock(routerDb);
        routerDb.Exec(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES "
                                     "('{\"wanifname\":\"lo\",\"target\":\"10.0.0.1\",\"version\":2,"
                                     "\"community\":\"%1\"}', 'Router', 1, 1)")
                          .arg(kMarker));
    }
    EXPECT_TRUE(SecretsLiveInKeyring(routerDb));
    TSettings other(QStringList{});
    SavePassword(routerDb, other, QStringLiteral("typed-beside-a-router-3"));
    EXPECT_TRUE(StoredSmtpPass(routerDb).isEmpty());
    EXPECT_FALSE(FileHolds(routerFile, QStringLiteral("typed-beside-a-router-3")));
}

// Where no keyring has ever answered the passwords stay in the private file, but a
// backup made there carries none of them: not the SMTP password, not a router's
// community or SNMPv3 passwords. Markers and the rest of the row stay.
TEST_F(NoKeyringTest, ABackupMadeWithoutAKeyringLeavesTheSecretsOut)
{
    TSettings settings(QStringList{});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQuellixDB db(dir.filePath(QStringLiteral("usage.db3")));
    SavePassword(db, settings, QStringLiteral("plain-smtp-4"));
    ASSERT_EQ(StoredSmtpPass(db), QStringLiteral("plain-smtp-4"));
    const QString v2 = QStringLiteral(R"({"wanifname":"lo","target":"10.0.0.1","version":2,"community":"plain-comm-5"})");
    const QString v3 = QStringLiteral(R"({"wanifname":"lo","target":"10.0.0.2","version":3,"username":"u",)"
                                      R"("authpass":"plain-auth-6","privpass":"%1","authpriv":2,"authtype":1,)"
                                      R"("privtype":2})")
                           .arg(kMarker);
    {
        TSQLiteLock lock(db);
        TSQLiteStatement insert(db, QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES (?, ?, 1, 1)"));
        for (const QString& name : {v2, v3}) {
            insert.BindText(1, name);
            insert.BindText(2, QStringLiteral("Router"));
            insert.Execute();
            insert.Reset();
        }
    }
    const QString backup = dir.filePath(QStringLiteral("backup.db3"));
    db.BackupTo(backup, true);
    for (const char* secret : {"plain-smtp-4", "plain-comm-5", "plain-auth-6"})
        EXPECT_FALSE(FileHolds(backup, QString::fromLatin1(secret))) << secret;
    {
        test::TPlainDB copy(backup);
        EXPECT_TRUE(test::QueryText(copy, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SmtpPass'"))
                        .isEmpty());
        TSNMPConfig first;
        first.FromJSON(test::QueryText(copy, QStringLiteral("SELECT NAME FROM ADAPTER WHERE NAME LIKE '%10.0.0.1%'")));
        EXPECT_EQ(first.CommInfo.Target, QStringLiteral("10.0.0.1"));
        EXPECT_TRUE(first.CommInfo.Community.isEmpty());
        TSNMPConfig second;
        second.FromJSON(test::QueryText(copy, QStringLiteral("SELECT NAME FROM ADAPTER WHERE NAME LIKE '%10.0.0.2%'")));
        EXPECT_TRUE(second.CommInfo.AuthPass.isEmpty());
        EXPECT_EQ(second.CommInfo.PrivPass, kMarker);
        EXPECT_EQ(second.CommInfo.UserName, QStringLiteral("u"));
    }
    // The live file keeps them: this computer goes on using them.
    EXPECT_EQ(StoredSmtpPass(db), QStringLiteral("plain-smtp-4"));
    EXPECT_EQ(test::QueryText(db, QStringLiteral("SELECT COUNT(*) FROM ADAPTER WHERE instr(NAME, 'plain-') > 0")),
              QStringLiteral("2"));
}

// Router rows that differ only in their secrets (a community, an SNMPv3 password)
// would be one name once the secrets are emptied: the backup still carries none of
// them. The first of each pair is emptied; the other gets a marker of its own that
// names no keyring entry, so the restored source asks for its password again. Every
// row, its other fields and its history stay.
TEST_F(NoKeyringTest, ABackupLeavesOutTheSecretsOfRowsThatDifferOnlyInThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQuellixDB db(dir.filePath(QStringLiteral("usage.db3")));
    const QString v2 = QStringLiteral(R"({"wanifname":"lo","target":"10.0.0.1","version":2,"community":"%1"})");
    const QString v3 = QStringLiteral(R"({"wanifname":"lo","target":"10.0.0.2","version":3,"username":"u",)"
                                      R"("authpass":"%1","privpass":"%2","authpriv":2,"authtype":1,"privtype":2})");
    const QStringList rows = {
        v2.arg(QStringLiteral("twin-comm-1")),
        v2.arg(QStringLiteral("twin-comm-2")),
        v3.arg(QStringLiteral("twin-auth-3"), QStringLiteral("twin-priv-4")),
        v3.arg(QStringLiteral("twin-auth-5"), QStringLiteral("twin-priv-4")),
        v3.arg(QStringLiteral("twin-auth-3"), QStringLiteral("twin-priv-6")),
    };
    {
        TSQLiteLock lock(db);
        TSQLiteStatement insert(db, QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES (?, ?, 1, 1)"));
        for (const QString& name : rows) {
            insert.BindText(1, name);
            insert.BindText(2, QStringLiteral("Router"));
            insert.Execute();
            insert.Reset();
        }
    }
    const QString backup = dir.filePath(QStringLiteral("backup.db3"));
    {
        TSQLiteLock lock(db);
        db.BackupTo(backup, true);
    }
    for (const char* secret : {"twin-comm-1", "twin-comm-2", "twin-auth-3", "twin-priv-4", "twin-auth-5", "twin-priv-6"})
        EXPECT_FALSE(FileHolds(backup, QString::fromLatin1(secret))) << secret;
    test::TPlainDB copy(backup);
    EXPECT_EQ(test::QueryText(copy, QStringLiteral("SELECT COUNT(*) FROM ADAPTER WHERE KIND = 1")), QStringLiteral("5"));
    int markers = 0;
    TSQLiteStatement names(copy, QStringLiteral("SELECT NAME FROM ADAPTER WHERE KIND = 1 ORDER BY ID"));
    while (names.Step()) {
        TSNMPConfig config;
        config.FromJSON(names.GetText(0));
        EXPECT_EQ(config.WanIfName, QStringLiteral("lo"));
        for (const QString& secret : {config.CommInfo.Community, config.CommInfo.AuthPass, config.CommInfo.PrivPass}) {
            EXPECT_TRUE(secret.isEmpty() || secret == QStringLiteral("public") || IsSecretMarker(secret))
                << secret.toStdString();
            markers += IsSecretMarker(secret) ? 1 : 0;
        }
    }
    // The second v2 row's community, the second v3 row's authpass, and one privpass
    // of the rows that shared it once the authpass was emptied.
    EXPECT_EQ(markers, 3);
    // The live file keeps every secret for this computer.
    EXPECT_EQ(test::QueryText(db, QStringLiteral("SELECT COUNT(*) FROM ADAPTER WHERE instr(NAME, 'twin-') > 0")),
              QStringLiteral("5"));
}

// Answers come at once only where no session bus can be reached. Without an address
// and without a bus in the runtime folder, an X display still gets a session bus
// started for it (dbus-launch's autolaunch), which starts the keyring and its unlock
// prompter: there a save must not wait for the answer on the main thread.
TEST(KeychainStore, AnswersAtOnceOnlyWhereNoSessionBusCanBeReached)
{
    QTemporaryDir withBus;
    QTemporaryDir withoutBus;
    ASSERT_TRUE(withBus.isValid() && withoutBus.isValid());
    QFile bus(withBus.filePath(QStringLiteral("bus")));
    ASSERT_TRUE(bus.open(QIODevice::WriteOnly));
    bus.close();
    struct TCase {
        const char* What;
        const char* Address;  // null: unset
        QString Runtime;      // empty: unset
        const char* Display;  // null: unset
        bool AtOnce;
    };
    const TCase cases[] = {
        {"bus disabled", "disabled:", withBus.path(), ":5", true},
        {"bus address", "unix:path=/nonexistent/bus", QString(), nullptr, false},
        {"bus in the runtime folder", nullptr, withBus.path(), nullptr, false},
        {"no bus, no display", nullptr, withoutBus.path(), nullptr, true},
        {"no runtime folder, no display", nullptr, QString(), nullptr, true},
        {"no bus, an empty display", nullptr, withoutBus.path(), "", true},
        {"no bus, an X display", nullptr, withoutBus.path(), ":5", false},
        {"no runtime folder, an X display", nullptr, QString(), ":5", false},
    };
    const char* const names[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "DISPLAY"};
    std::vector<std::optional<QByteArray>> saved;
    for (const char* name : names)
        saved.push_back(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt);
    const auto set = [](const char* name, const char* value) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    };
    const std::unique_ptr<TSecretStore> store = CreateKeychainStore(QStringLiteral("QuellixTest"), 60000, 60000);
    for (const TCase& c : cases) {
        set("DBUS_SESSION_BUS_ADDRESS", c.Address);
        const QByteArray runtime = QFile::encodeName(c.Runtime);
        set("XDG_RUNTIME_DIR", c.Runtime.isEmpty() ? nullptr : runtime.constData());
        set("DISPLAY", c.Display);
        EXPECT_EQ(store->AnswersAtOnce(), c.AtOnce) << c.What;
    }
    for (size_t i = 0; i < saved.size(); ++i)
        set(names[i], saved[i] ? saved[i]->constData() : nullptr);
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
