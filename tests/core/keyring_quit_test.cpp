// The keyring never holds the program: against a Secret Service of the test's own
// (support/keyring_session.h) that is stopped where it stands, a save returns with
// its password still on the way, a worker waiting for a password (a notification
// mail's) is let go at the quit, and the quit waits at most its two seconds for the
// write. Its own program: the quit stops the process's keyring worker for good.
#include "core/secret_store.h"

#include "core/db.h"
#include "core/db_settings.h"
#include "core/settings.h"
#include "support/keyring_session.h"
#include "support/sqlite_helpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

using namespace quellix;
using quellix::test::FileContains;
using quellix::test::StoredSmtpPass;

namespace {

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new test::TKeyringEnvironment);

}  // namespace

TEST(KeyringQuit, AStoppedSecretServiceHoldsNeitherASaveNorAWorkerNorTheQuit)
{
    ASSERT_TRUE(test::TKeyringEnvironment::Error().isEmpty()) << test::TKeyringEnvironment::Error().toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fileName = dir.filePath(QStringLiteral("usage.db3"));
    TQuellixDB db(fileName);
    TSettings settings(QStringList{});
    settings.Load(db);
    settings.SmtpAuto = false;
    settings.SmtpPass = QStringLiteral("first-pass-0c4");
    settings.Save(db);
    ASSERT_TRUE(WaitSecretWrites(150000));
    QCoreApplication::sendPostedEvents();
    const QString first = StoredSmtpPass(db);
    ASSERT_TRUE(IsSecretMarker(first)) << first.toStdString();
    ASSERT_EQ(settings.SmtpPass, first);

    // Stopped: nothing it is asked is ever answered (the D-Bus time-out is 25 s, an
    // unlock prompt's wait two minutes).
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->Freeze(true));
    settings.SmtpHost = QStringLiteral("127.0.0.1:2525");
    settings.SmtpPass = QStringLiteral("typed-while-stopped-7a1");
    settings.Save(db);
    // The save has returned, every other setting in the file, while the password is
    // still on its way: the keyring cannot have answered.
    EXPECT_FALSE(WaitSecretWrites(0));
    EXPECT_EQ(test::QueryText(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SmtpHost'")),
              QStringLiteral("127.0.0.1:2525"));
    EXPECT_EQ(StoredSmtpPass(db), first);

    // A worker that needs the stored password, as a notification mail's does.
    std::atomic<bool> readDone{false};
    TSecretStatus readStatus = TSecretStatus::Ok;
    std::thread reader([&] {
        QString secret;
        readStatus = RevealSecret(QLatin1String(kSmtpSecretScope), first, secret);
        readDone = true;
    });

    // The quit: at most its wait for the write, then every waiter is let go. The bound
    // is the quit's own; the margin is for a machine with every core busy.
    QElapsedTimer quit;
    quit.start();
    ShutdownKeyring(kKeyringQuitWaitMs);
    const qint64 quitMs = quit.elapsed();
    reader.join();
    EXPECT_LT(quitMs, kKeyringQuitWaitMs + 3000);
    EXPECT_TRUE(readDone);
    EXPECT_NE(readStatus, TSecretStatus::Ok);
    QCoreApplication::sendPostedEvents();

    // Nothing reached the file but what was there; the password served the run.
    EXPECT_EQ(StoredSmtpPass(db), first);
    EXPECT_EQ(settings.SmtpPass, QStringLiteral("typed-while-stopped-7a1"));
    for (const QString& suffix : {QString(), QStringLiteral("-journal")})
        EXPECT_FALSE(FileContains(fileName + suffix, QStringLiteral("typed-while-stopped-7a1"))) << suffix.toStdString();
    // After the quit nothing waits for the keyring at all.
    QElapsedTimer after;
    after.start();
    QString secret;
    EXPECT_NE(RevealSecret(QLatin1String(kSmtpSecretScope), first, secret), TSecretStatus::Ok);
    EXPECT_LT(after.elapsed(), 3000);
    ASSERT_TRUE(test::TKeyringEnvironment::Session()->Freeze(false));
}
