// Stored secrets against a real Secret Service: a gnome-keyring-daemon on a private
// session bus that the suite starts itself (the test environment disables the
// desktop's bus). The suite without any keyring is secret_store_headless_test.cpp.
#include "core/secret_store.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/db_settings.h"
#include "core/monitoring.h"
#include "core/router_secrets.h"
#include "core/settings.h"
#include "general/date_time.h"
#include "general/email.h"
#include "general/lang.h"
#include "support/keyring_session.h"
#include "support/log_capture.h"
#include "support/snmp_agent.h"
#include "support/sqlite_helpers.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <thread>

using namespace quellix;
using quellix::test::FileContains;
using quellix::test::StoredSmtpPass;
using quellix::test::TSnmpAgent;

namespace {

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new test::TKeyringEnvironment);

class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::TKeyringEnvironment::Error().isEmpty()) << test::TKeyringEnvironment::Error().toStdString();
    }
};

// A save, and the keyring's answer to it: the write in the background, then its step
// on the main thread.
void SaveAndSettle(TSettings& settings, TQuellixDB& db)
{
    settings.Save(db);
    EXPECT_TRUE(WaitSecretWrites(150000));
    QCoreApplication::sendPostedEvents();
}

}  // namespace

TEST_F(KeyringTest, TheStoredTextIsAMarkerThatOnlyItsOwnScopeReads)
{
    const QString secret = QStringLiteral("smtp-s3cret-\u00e4\u4e2d");
    QString stored;
    ASSERT_EQ(ProtectSecret(QStringLiteral("smtp"), secret, stored), TSecretStatus::Ok);
    EXPECT_TRUE(IsSecretMarker(stored)) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("s3cret")));

    QString read;
    EXPECT_EQ(RevealSecret(QStringLiteral("smtp"), stored, read), TSecretStatus::Ok);
    EXPECT_EQ(read, secret);
    // A marker carried to another router or field names no entry.
    EXPECT_EQ(RevealSecret(QStringLiteral("snmp/10.66.0.1/community"), stored, read), TSecretStatus::NotFound);
    EXPECT_TRUE(read.isEmpty());
    // A plain text is its own secret; empty stays empty.
    EXPECT_EQ(RevealSecret(QStringLiteral("smtp"), QStringLiteral("plain"), read), TSecretStatus::Ok);
    EXPECT_EQ(read, QStringLiteral("plain"));
    ASSERT_EQ(ProtectSecret(QStringLiteral("smtp"), QString(), stored), TSecretStatus::Ok);
    EXPECT_TRUE(stored.isEmpty());

    // A worker thread (a router source's) reads with its own local event loop.
    ASSERT_EQ(ProtectSecret(QStringLiteral("smtp"), secret, stored), TSecretStatus::Ok);
    QString fromWorker;
    TSecretStatus workerStatus = TSecretStatus::NoKeyring;
    std::thread worker([&] { workerStatus = RevealSecret(QStringLiteral("smtp"), stored, fromWorker); });
    worker.join();
    EXPECT_EQ(workerStatus, TSecretStatus::Ok);
    EXPECT_EQ(fromWorker, secret);

    ForgetSecret(QStringLiteral("smtp"), stored);
    EXPECT_EQ(RevealSecret(QStringLiteral("smtp"), stored, read), TSecretStatus::NotFound);
}

// A database of an earlier version keeps the SMTP password in CONFIG: the first start
// that finds a keyring moves it there, mail still logs in with it, and neither the
// database's settings nor a backup carry it afterwards.
TEST_F(KeyringTest, TheSmtpPasswordMovesToTheKeyringAndNoBackupCarriesIt)
{
    const QString secret = QStringLiteral("smtp-pass-7f3a9c");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQuellixDB db(dir.filePath(QStringLiteral("usage.db3")));
    TSettings settings(QStringList{});
    settings.Load(db);
    settings.SmtpAuto = false;
    settings.SmtpHost = QStringLiteral("127.0.0.1:2525");
    {
        // Written as an earlier version wrote it.
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('SmtpAuto', 0)"));
        db.Exec(QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('SmtpPass', '%1')")
                    .arg(secret));
    }
    settings.Load(db);
    ASSERT_EQ(settings.SmtpPass, secret);

    settings.MoveSecretsToKeyring(db);
    EXPECT_TRUE(WaitSecretWrites(150000));
    QCoreApplication::sendPostedEvents();
    const QString stored = StoredSmtpPass(db);
    EXPECT_TRUE(IsSecretMarker(stored)) << stored.toStdString();
    EXPECT_EQ(settings.SmtpPass, stored);

    TEmailSettings mail;
    settings.GetEmailSettings(mail);
    EXPECT_EQ(mail.Password, secret);
    EXPECT_TRUE(mail.PasswordError.isEmpty());

    // A later save keeps the marker; a new password typed in replaces the entry.
    SaveAndSettle(settings, db);
    EXPECT_EQ(StoredSmtpPass(db), stored);
    settings.SmtpPass = QStringLiteral("smtp-new-pass-51d2");
    SaveAndSettle(settings, db);
    const QString replaced = StoredSmtpPass(db);
    EXPECT_TRUE(IsSecretMarker(replaced));
    EXPECT_NE(replaced, stored);
    QString read;
    EXPECT_EQ(RevealSecret(QLatin1String(kSmtpSecretScope), stored, read), TSecretStatus::NotFound);
    EXPECT_EQ(RevealSecret(QLatin1String(kSmtpSecretScope), replaced, read), TSecretStatus::Ok);
    EXPECT_EQ(read, QStringLiteral("smtp-new-pass-51d2"));

    const QString backup = dir.filePath(QStringLiteral("backup.db3"));
    db.BackupTo(backup, true);
    EXPECT_TRUE(FileContains(backup, replaced));
    EXPECT_FALSE(FileContains(backup, secret));
    EXPECT_FALSE(FileContains(backup, QStringLiteral("smtp-new-pass-51d2")));
    // Nor does the database itself keep the old text in freed space.
    EXPECT_FALSE(FileContains(dir.filePath(QStringLiteral("usage.db3")), secret));
}

// A Secret Service that stops answering (its process stopped) after it took this
// file's password: a password typed meanwhile serves the run from memory and never
// reaches the file, nor does a router's community; once the keyring answers again,
// the next save asks it anew and stores a marker.
TEST_F(KeyringTest, AHungKeyringNeverLeavesAClearSecretInAFileWithMarkers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("usage.db3"));
    TQuellixDB db(file);
    TSettings settings(QStringList{});
    settings.Load(db);
    settings.SmtpAuto = false;
    settings.SmtpPass = QStringLiteral("first-pass-81c2");
    SaveAndSettle(settings, db);
    const QString first = StoredSmtpPass(db);
    ASSERT_TRUE(IsSecretMarker(first)) << first.toStdString();

    // The probe gives up after a second: the keyring does not answer at all.
    SetSecretStore(CreateKeychainStore(QStringLiteral("QuellixTest"), 1000, 1000));
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->Freeze(true));
    settings.SmtpPass = QStringLiteral("typed-while-hung-5e1");
    SaveAndSettle(settings, db);
    SaveAndSettle(settings, db);
    const QString community = QStringLiteral("hung-community-77");
    const QString router =
        QStringLiteral(R"({"wanifname":"lo","target":"127.0.0.1:9","version":2,"community":"%1"})").arg(community);
    TSecretStatus status = TSecretStatus::Ok;
    EXPECT_EQ(ProtectSnmpConfig(router, status), router);
    EXPECT_NE(status, TSecretStatus::Ok);
    EXPECT_TRUE(SecretsLiveInKeyring(db));
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->Freeze(false));
    EXPECT_EQ(StoredSmtpPass(db), first);
    EXPECT_EQ(settings.SmtpPass, QStringLiteral("typed-while-hung-5e1"));
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")})
        EXPECT_FALSE(FileContains(file + suffix, QStringLiteral("typed-while-hung-5e1"))) << suffix.toStdString();

    // Answering again: the next save that gets through stores a new marker.
    SetSecretStore(CreateKeychainStore(QStringLiteral("QuellixTest"), 60000, 60000));
    ASSERT_TRUE(test::WaitUntil([&] {
        SaveAndSettle(settings, db);
        return StoredSmtpPass(db) != first;
    }, 120000, 100));
    const QString second = StoredSmtpPass(db);
    EXPECT_TRUE(IsSecretMarker(second)) << second.toStdString();
    QString read;
    EXPECT_EQ(RevealSecret(QLatin1String(kSmtpSecretScope), second, read), TSecretStatus::Ok);
    EXPECT_EQ(read, QStringLiteral("typed-while-hung-5e1"));
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")})
        EXPECT_FALSE(FileContains(file + suffix, QStringLiteral("typed-while-hung-5e1"))) << suffix.toStdString();
}

class KeyringRouterTest : public KeyringTest {
protected:
    void SetUp() override
    {
        KeyringTest::SetUp();
        const QString why = test::SnmpdUnavailableReason();
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
        ASSERT_TRUE(m_dir.isValid());
        SetDatabase(std::make_unique<TQuellixDB>(m_dir.filePath(QStringLiteral("usage.db3"))));
        SetRemoteDeviceFactory({});
    }
    void TearDown() override
    {
        m_list.reset();
        FreeAdapterList();
        FreeDatabase();
        FreeSettings();
    }
    static QString V2Config(const QString& target)
    {
        return QStringLiteral(R"({"wanifname":"lo","target":"%1","version":2,"community":"%2"})")
            .arg(target, QLatin1String(TSnmpAgent::kCommunity));
    }
    static QString One(const QString& sql) { return test::QueryText(Database(), sql); }

    QTemporaryDir m_dir;
    std::unique_ptr<TAdapterList> m_list;
};

// An SNMP source stored by an earlier version: its first poll moves the community to
// the keyring, the row is renamed in place (same id, so its history stays), polling
// goes on, and a source started from the renamed row reads the community back.
TEST_F(KeyringRouterTest, TheCommunityMovesToTheKeyringAndTheRowKeepsItsHistory)
{
    TSnmpAgent agent;
    ASSERT_TRUE(agent.Started()) << agent.Error().toStdString();
    const QString plain = V2Config(agent.Target());
    {
        TSQLiteLock lock(Database());
        Database().Exec(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, LAST_SEEN) VALUES "
                                       "('%1', 'Router', 1, 1, '2026-03-10')")
                            .arg(plain));
        Database().Exec(QStringLiteral("INSERT INTO USER (NAME) VALUES ('alice')"));
        Database().Exec(QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                                       "VALUES ((SELECT ID FROM ADAPTER), (SELECT ID FROM USER), '2026-03-09', 5, "
                                       "1234, 567)"));
    }
    const QString id = One(QStringLiteral("SELECT ID FROM ADAPTER"));
    m_list = std::make_unique<TAdapterList>();
    m_list->LoadFromDB();
    TAdapterItem* item = m_list->Find(akSnmpRouter, plain);
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(test::WaitUntil([&] {
        item->PollRemote();
        return item->Name != plain;
    }, 120000, 50));
    EXPECT_FALSE(item->Name.contains(QLatin1String(TSnmpAgent::kCommunity))) << item->Name.toStdString();
    EXPECT_EQ(One(QStringLiteral("SELECT COUNT(*) FROM ADAPTER")), QStringLiteral("1"));
    EXPECT_EQ(One(QStringLiteral("SELECT ID FROM ADAPTER")), id);
    EXPECT_EQ(One(QStringLiteral("SELECT NAME FROM ADAPTER")), item->Name);
    EXPECT_EQ(One(QStringLiteral("SELECT DATA_IN FROM USAGE WHERE ADAPTER_ID = %1").arg(id)), QStringLiteral("1234"));

    // A new start: the source reads its community from the keyring and polls.
    TSNMPDevice device;
    device.SetConfig(item->Name);
    device.Poll();
    EXPECT_GT(device.InOctets.load(), 0u);
    EXPECT_EQ(device.GetConfig(), item->Name);

    const QString backup = m_dir.filePath(QStringLiteral("backup.db3"));
    Database().BackupTo(backup, true);
    EXPECT_FALSE(FileContains(backup, QLatin1String(TSnmpAgent::kCommunity)));
    EXPECT_FALSE(FileContains(m_dir.filePath(QStringLiteral("usage.db3")), QLatin1String(TSnmpAgent::kCommunity)));
}

// At start every SNMP source's row stored in the clear is moved, inactive ones too
// (they never poll), each renamed in place; other rows are left as they are.
TEST_F(KeyringRouterTest, AtStartEveryRouterRowMovesInPlace)
{
    const QString v2 = V2Config(QStringLiteral("127.0.0.1:9"));
    const QString v3 = QStringLiteral(R"({"wanifname":"WAN","target":"10.0.0.1","version":3,"username":"u",)"
                                      R"("authpass":"start-auth-1","privpass":"start-priv-2","authpriv":2,)"
                                      R"("authtype":1,"privtype":2})");
    const QString upnp = QStringLiteral(R"({"udn":"uuid:1","name":"Gateway"})");
    {
        TSQLiteLock lock(Database());
        for (const QString& name : {v2, v3, upnp}) {
            Database().Exec(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, LAST_SEEN) VALUES "
                                           "('%1', 'Router', %2, 0, '2026-03-10')")
                                .arg(name)
                                .arg(name == upnp ? 2 : 1));
        }
    }
    const QString ids = One(QStringLiteral("SELECT GROUP_CONCAT(ID) FROM (SELECT ID FROM ADAPTER ORDER BY ID)"));
    MoveRouterSecretsToKeyring(Database());
    EXPECT_TRUE(WaitSecretWrites(150000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(One(QStringLiteral("SELECT GROUP_CONCAT(ID) FROM (SELECT ID FROM ADAPTER ORDER BY ID)")), ids);
    const QString names = One(QStringLiteral("SELECT GROUP_CONCAT(NAME, '|') FROM (SELECT NAME FROM ADAPTER ORDER BY ID)"));
    for (const char* secret : {TSnmpAgent::kCommunity, "start-auth-1", "start-priv-2"})
        EXPECT_FALSE(names.contains(QLatin1String(secret))) << names.toStdString();
    EXPECT_EQ(names.count(QStringLiteral("$keyring$")), 3) << names.toStdString();
    EXPECT_TRUE(names.endsWith(upnp));

    // The moved v3 source reads its passwords back.
    TSNMPConfig config;
    config.FromJSON(names.split(QLatin1Char('|')).at(1));
    RevealSnmpSecrets(config.CommInfo);
    EXPECT_EQ(config.CommInfo.AuthPass, QStringLiteral("start-auth-1"));
    EXPECT_EQ(config.CommInfo.PrivPass, QStringLiteral("start-priv-2"));
}

// The start with a Secret Service stopped where it stands: moving the password and a
// router's community stored in the clear returns with both still on their way (the
// keyring has not answered), the file and the loaded source as they were. Once the
// service goes on, both move: the row and its source renamed together, in place.
TEST_F(KeyringRouterTest, AStartWithAStoppedKeyringNeverWaitsAndMovesOnceItAnswers)
{
    const QString router = V2Config(QStringLiteral("127.0.0.1:9"));
    {
        TSQLiteLock lock(Database());
        Database().Exec(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, LAST_SEEN) VALUES "
                                       "('%1', 'Router', 1, 0, '2026-03-10')")
                            .arg(router));
        Database().Exec(QStringLiteral("INSERT OR REPLACE INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES "
                                       "('SmtpPass', 'start-smtp-pass-3b7')"));
    }
    const QString id = One(QStringLiteral("SELECT ID FROM ADAPTER"));
    AdapterList().LoadFromDB();
    TSettings settings(QStringList{});
    settings.Load(Database());

    ASSERT_TRUE(test::TKeyringEnvironment::Session()->Freeze(true));
    MoveRouterSecretsToKeyring(Database());
    settings.MoveSecretsToKeyring(Database());
    // Both returned, and the keyring holds their writes: nothing answered them.
    const bool pending = !WaitSecretWrites(0);
    const QString nameMeanwhile = One(QStringLiteral("SELECT NAME FROM ADAPTER"));
    const QString passMeanwhile = StoredSmtpPass(Database());
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->Freeze(false));
    EXPECT_TRUE(pending);
    EXPECT_EQ(nameMeanwhile, router);
    EXPECT_EQ(passMeanwhile, QStringLiteral("start-smtp-pass-3b7"));

    EXPECT_TRUE(WaitSecretWrites(150000));
    QCoreApplication::sendPostedEvents();
    const QString moved = One(QStringLiteral("SELECT NAME FROM ADAPTER"));
    EXPECT_EQ(One(QStringLiteral("SELECT ID FROM ADAPTER")), id);
    EXPECT_FALSE(moved.contains(QLatin1String(TSnmpAgent::kCommunity))) << moved.toStdString();
    EXPECT_TRUE(moved.contains(QStringLiteral("$keyring$"))) << moved.toStdString();
    EXPECT_NE(AdapterList().Find(akSnmpRouter, moved), nullptr);
    EXPECT_EQ(AdapterList().Find(akSnmpRouter, router), nullptr);
    const QString pass = StoredSmtpPass(Database());
    EXPECT_TRUE(IsSecretMarker(pass)) << pass.toStdString();
    EXPECT_EQ(settings.SmtpPass, pass);
    TSNMPConfig config;
    config.FromJSON(moved);
    RevealSnmpSecrets(config.CommInfo);
    EXPECT_EQ(config.CommInfo.Community, QLatin1String(TSnmpAgent::kCommunity));
    ForgetSnmpSecrets(moved);
    ForgetSecret(QLatin1String(kSmtpSecretScope), pass);
}

// A computer whose keyring never answers, a file that never kept a secret in one: the
// router saved in its dialog is stored at once under its markers and, once nothing
// answered, renamed to its text with the community, its row and source together (same
// id, so its history stays with it), without a word to the user.
TEST_F(KeyringRouterTest, WhereNoKeyringAnswersAFreshFileKeepsTheRoutersSecretsInItsOwnRow)
{
    test::LogCapture log;
    // The probe gives up after a second: the keyring does not answer at all.
    SetSecretStore(CreateKeychainStore(QStringLiteral("QuellixTest"), 1000, 1000));
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->Freeze(true));
    TSNMPConfig parsed;
    parsed.FromJSON(V2Config(QStringLiteral("127.0.0.1:9")));
    const QString plain = parsed.ToJSON();
    TSecretStatus status = TSecretStatus::Refused;
    const QString stored = ProtectSnmpConfigLater(plain, Database(), status);
    EXPECT_EQ(status, TSecretStatus::Ok);
    EXPECT_TRUE(stored.contains(QStringLiteral("$keyring$"))) << stored.toStdString();
    EXPECT_FALSE(stored.contains(QLatin1String(TSnmpAgent::kCommunity)));
    {
        // As the adapters dialog stores the new source.
        TSQLiteLock lock(Database());
        Database().Exec(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE, LAST_SEEN) VALUES "
                                       "('%1', 'Router', 1, 0, '2026-03-10')")
                            .arg(stored));
    }
    const QString id = One(QStringLiteral("SELECT ID FROM ADAPTER"));
    AdapterList().LoadFromDB();
    EXPECT_TRUE(WaitSecretWrites(150000));
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->Freeze(false));
    SetSecretStore(CreateKeychainStore(QStringLiteral("QuellixTest"), 60000, 60000));

    EXPECT_EQ(One(QStringLiteral("SELECT NAME FROM ADAPTER")), plain);
    EXPECT_EQ(One(QStringLiteral("SELECT ID FROM ADAPTER")), id);
    EXPECT_NE(AdapterList().Find(akSnmpRouter, plain), nullptr);
    EXPECT_EQ(AdapterList().Find(akSnmpRouter, stored), nullptr);
    EXPECT_EQ(log.Count(QtWarningMsg, QStringLiteral("kept for this run only")), 0);
    EXPECT_EQ(log.Count(QtInfoMsg, QStringLiteral("no keyring answers: the secrets of the router")), 1);
}

// A restored backup's source names this computer's entry but another router: the
// marker finds nothing there, and the poll fails with the message instead of sending
// the community elsewhere.
TEST_F(KeyringRouterTest, AMarkerMovedToAnotherRouterReadsNothing)
{
    TSnmpAgent agent;
    ASSERT_TRUE(agent.Started()) << agent.Error().toStdString();
    TSecretStatus status = TSecretStatus::NoKeyring;
    const QString stored = ProtectSnmpConfig(V2Config(agent.Target()), status);
    ASSERT_EQ(status, TSecretStatus::Ok);
    EXPECT_FALSE(stored.contains(QLatin1String(TSnmpAgent::kCommunity)));
    QString moved = stored;
    moved.replace(agent.Target(), QStringLiteral("127.0.0.1:9"));
    TSNMPDevice device;
    device.SetConfig(moved);
    try {
        device.Poll();
        ADD_FAILURE() << "the poll did not fail";
    } catch (const ESecretUnavailable& e) {
        EXPECT_EQ(e.Status, TSecretStatus::NotFound);
        EXPECT_EQ(QString::fromStdString(e.what()), SecretErrorText(TSecretStatus::NotFound));
    }
    // The SNMPv3 passwords take the same way.
    const QString v3 = QStringLiteral(R"({"wanifname":"lo","target":"%1","version":3,"username":"%2",)"
                                      R"("authpass":"%3","privpass":"%4","authpriv":2,"authtype":1,"privtype":2})")
                           .arg(agent.Target(), QLatin1String(TSnmpAgent::kUser), QLatin1String(TSnmpAgent::kAuthPass),
                                QLatin1String(TSnmpAgent::kPrivPass));
    const QString v3Stored = ProtectSnmpConfig(v3, status);
    ASSERT_EQ(status, TSecretStatus::Ok);
    EXPECT_FALSE(v3Stored.contains(QLatin1String(TSnmpAgent::kAuthPass)));
    EXPECT_FALSE(v3Stored.contains(QLatin1String(TSnmpAgent::kPrivPass)));
    TSNMPDevice v3Device;
    v3Device.SetConfig(v3Stored);
    v3Device.Poll();
    EXPECT_GT(v3Device.InOctets.load(), 0u);
}

// The keyring is locked and stays locked while the test runs (the prompt cannot be
// answered here, which is what a declined unlock looks like); at its end it is
// unlocked again, so the tests may run in any order.
TEST_F(KeyringRouterTest, LockedKeyringThatStaysLockedFailsTheSendAndThePollAndStoresNothing)
{
    TSnmpAgent agent;
    ASSERT_TRUE(agent.Started()) << agent.Error().toStdString();
    TSecretStatus status = TSecretStatus::NoKeyring;
    const QString stored = ProtectSnmpConfig(V2Config(agent.Target()), status);
    ASSERT_EQ(status, TSecretStatus::Ok);
    QString smtpStored;
    ASSERT_EQ(ProtectSecret(QLatin1String(kSmtpSecretScope), QStringLiteral("smtp-locked-pass"), smtpStored),
              TSecretStatus::Ok);

    // Whatever fails below: unlocked again, and a store that remembers no refusal.
    struct TUnlockAtEnd {
        ~TUnlockAtEnd()
        {
            EXPECT_TRUE(test::TKeyringEnvironment::Session()->UnlockLogin());
            SetSecretStore(CreateKeychainStore(QStringLiteral("QuellixTest"), 60000, 60000));
        }
    } unlockAtEnd;
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->LockAll());

    TSNMPDevice device;
    device.SetConfig(stored);
    EXPECT_THROW(device.Poll(), ESecretUnavailable);
    EXPECT_EQ(device.InOctets.load(), 0u);
    // Not asked again at once: the second poll fails without another prompt.
    EXPECT_THROW(device.Poll(), ESecretUnavailable);

    TSettings settings(QStringList{});
    settings.SmtpAuto = false;
    settings.SmtpHost = QStringLiteral("127.0.0.1:9");
    settings.SmtpPass = smtpStored;
    TEmailSettings mail;
    settings.GetEmailSettings(mail);
    EXPECT_TRUE(mail.Password.isEmpty());
    EXPECT_FALSE(mail.PasswordError.isEmpty());
    TEmailMessage message;
    message.Recipients = QStringLiteral("a@example.invalid");
    message.Subject = QStringLiteral("s");
    QString error;
    EXPECT_FALSE(EmailSender().Send(mail, message, error));
    EXPECT_EQ(error, mail.PasswordError);
    // A notification reads the password on the sending thread: the same answer.
    TEmailSettings later;
    settings.GetEmailSettingsUnrevealed(later);
    EXPECT_EQ(later.Password, smtpStored);
    later.ReadPassword = RevealEmailPassword;
    QString asyncError;
    bool asyncDone = false;
    EmailSender().SendAsync(later, std::make_unique<TEmailMessage>(message), [&](bool success, const QString& text) {
        asyncDone = true;
        EXPECT_FALSE(success);
        asyncError = text;
    });
    ASSERT_TRUE(test::WaitUntil([&] {
        QCoreApplication::processEvents();
        return asyncDone;
    }, 120000, 20));
    EXPECT_EQ(asyncError, SecretErrorText(TSecretStatus::Refused));

    // A new password typed now is refused, and nothing is written in the clear.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TQuellixDB db(dir.filePath(QStringLiteral("usage.db3")));
    settings.SmtpPass = QStringLiteral("smtp-typed-while-locked");
    int keptForRun = 0;
    settings.OnSecretKeptForRun = [&](const QString& text) {
        EXPECT_EQ(text, SecretKeptForRunText());
        ++keptForRun;
    };
    SaveAndSettle(settings, db);
    settings.OnSecretKeptForRun = {};
    EXPECT_EQ(keptForRun, 1);
    EXPECT_EQ(settings.SmtpPass, QStringLiteral("smtp-typed-while-locked"));
    EXPECT_TRUE(StoredSmtpPass(db).isEmpty());
    EXPECT_FALSE(FileContains(dir.filePath(QStringLiteral("usage.db3")), QStringLiteral("smtp-typed-while-locked")));
    const QString plain = V2Config(QStringLiteral("127.0.0.1:9"));
    EXPECT_EQ(ProtectSnmpConfig(plain, status), plain);
    EXPECT_EQ(status, TSecretStatus::Refused);
}
