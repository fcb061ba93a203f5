// A copy of a damaged file's rows killed for real: a process opens the usage
// database as the program's start does, and is killed with SIGKILL four times while
// its copy runs, each at a moment drawn from a printed seed and found in the progress
// the new file keeps (three in the usage rows, one in the applications' rows); after
// each, a start is killed as it begins its third to fifth transaction, and has copied
// rows the starts before it had not: none reads again what they copied first. A last
// start finishes the copy. Every row of the damaged file (its header overwritten, so
// every row stays readable) is then in the new file exactly once, and so is every
// application's row under it; of the private copies of the damaged file the killed
// starts left, each was gone once the next start ran, and none is left at the end.
#include "core/db.h"
#include "support/sqlite_helpers.h"
#include "support/test_env.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <csignal>
#include <cstdio>
#include <random>

using namespace quellix;
using quellix::test::QueryText;
using quellix::test::TPlainDB;

namespace {

constexpr int kUsageRows = 120000;
constexpr int kApplicationRows = 4000;
// The usage table's read in the copy's order (CONFIG, ADAPTER, USER, PROCESS, PEER,
// USAGE: table i is read 2i), and the applications' after it.
constexpr int kUsagePass = 10;
constexpr int kApplicationPass = 12;

// The usage rows by names, in one text, and the applications' rows under them.
QString UsageText(TSQLiteDB& db)
{
    return QueryText(db, QStringLiteral("SELECT group_concat(R, ';') FROM (SELECT A.NAME || ' ' || S.NAME || ' ' || "
                                        "U.DAY || ' ' || U.HOUR || ' ' || U.DATA_IN || ' ' || U.DATA_OUT AS R FROM "
                                        "USAGE U JOIN ADAPTER A ON A.ID = U.ADAPTER_ID JOIN USER S ON S.ID = "
                                        "U.USER_ID ORDER BY R)"));
}

QString ApplicationText(TSQLiteDB& db)
{
    return QueryText(db, QStringLiteral("SELECT group_concat(R, ';') FROM (SELECT P.FILE_NAME || ' ' || U.DAY || ' ' "
                                        "|| U.HOUR || ' ' || PU.DATA_IN || ' ' || PU.DATA_OUT AS R FROM "
                                        "PROCESS_USAGE PU JOIN PROCESS P ON P.ID = PU.PROCESS_ID JOIN USAGE U ON "
                                        "U.ID = PU.USAGE_ID ORDER BY R)"));
}

QByteArray Digest(const QString& text)
{
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex();
}

// The copy's progress as the new file holds it ("pass rowid file"); empty when the
// file cannot be read now or holds none.
QString StoredProgress(const QString& file)
{
    sqlite3* db = nullptr;
    QString progress;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 50);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'", -1, &statement,
                               nullptr)
                == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            progress = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return progress;
}

// The progress the new file holds once no start runs, as a start finds it: a
// transaction the kill cut is rolled back first.
QString SettledProgress(const QString& file)
{
    TPlainDB db(file);
    return QueryText(db, QStringLiteral("SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'"));
}

// The stored progress as (pass, row); (-2, 0) when there is none.
std::pair<int, qint64> ProgressPlace(const QString& progress)
{
    const QStringList fields = progress.split(QLatin1Char('\t'));
    if (fields.size() < 3)
        return {-2, 0};
    return {fields[0].toInt(), fields[1].toLongLong()};
}

// The private copies of the damaged file in folder.
QStringList SalvageCopies(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".Quellix-salvage-*")}, QDir::Files | QDir::Hidden | QDir::System);
}

}  // namespace

TEST(SalvageKill, ACopyKilledAtRandomMomentsGoesOnAtEveryStartAndHoldsEveryRowOnceOnceFinished)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("data/Marvendolix/Quellix"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/Quellix.db3");
    {
        TQuellixDB db(file);
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral(
                    "INSERT INTO ADAPTER (ID, NAME, DESC, KIND, ACTIVE) VALUES (1, 'eth0', 'eth0', 0, 1), "
                    "(2, 'wlan0', 'wlan0', 0, 1), (3, 'Applications', 'Applications', 3, 1);"
                    "INSERT INTO USER (ID, NAME) VALUES (1, 'alice'), (2, 'bob');"
                    "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC, FILE_BASE) VALUES "
                    "(1, '/usr/bin/curl', 'curl', 'curl'), (2, '/usr/bin/ssh', 'ssh', 'ssh');"
                    "WITH RECURSIVE H(N) AS (SELECT 0 UNION ALL SELECT N + 1 FROM H WHERE N < %1) "
                    "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                    "SELECT 1 + N % 3, 1 + (N / 3) % 2, date('2012-01-01', '+' || (N / 144) || ' days'), "
                    "(N / 6) % 24, N + 1, 2 * N + 1 FROM H;"
                    "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) "
                    "SELECT ID, 1 + ID % 2, DATA_IN, DATA_OUT FROM USAGE WHERE ADAPTER_ID = 3 AND ID % 10 = 0 "
                    "LIMIT %2")
                    .arg(kUsageRows - 1)
                    .arg(kApplicationRows));
    }
    QString usage;
    QString applications;
    {
        TPlainDB original(file);
        ASSERT_EQ(QueryText(original, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QString::number(kUsageRows));
        ASSERT_EQ(QueryText(original, QStringLiteral("SELECT COUNT(*) FROM PROCESS_USAGE")),
                  QString::number(kApplicationRows));
        usage = UsageText(original);
        applications = ApplicationText(original);
    }
    {
        ASSERT_TRUE(quellix::test::DamageHeader(file));
    }

    const unsigned seed = qEnvironmentVariableIsSet("QX_SEED") ? qEnvironmentVariableIntValue("QX_SEED")
                                                               : std::random_device()();
    std::printf("[ measure  ] seed %u (QX_SEED=%u repeats it)\n", seed, seed);
    std::mt19937 random(seed);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    const auto start = [&](QProcess& process, int killAtBatch = 0) {
        process.setProcessEnvironment(env);
        // Transactions of 300 rows: a kill finds hundreds of them, and seldom lands
        // between two.
        QStringList arguments{QStringLiteral("300")};
        if (killAtBatch > 0)
            arguments << QString::number(killAtBatch);
        process.start(quellix::test::HelperPath(QStringLiteral("salvage_start")), arguments);
        return process.waitForStarted(30000);
    };

    for (int kill = 0; kill < 4; ++kill) {
        // The moment: a usage row in the kill's own third of the table, so that each
        // start has some of the copy left to do; the last one in the first half of the
        // applications' rows.
        const int pass = kill < 3 ? kUsagePass : kApplicationPass;
        std::uniform_int_distribution<int> draw(kill < 3 ? kill * kUsageRows / 3 + kUsageRows / 30 : kApplicationRows / 10,
                                                kill < 3 ? (kill + 1) * kUsageRows / 3 - kUsageRows / 30
                                                         : kApplicationRows / 2);
        const int target = draw(random);
        QProcess process;
        ASSERT_TRUE(start(process)) << process.errorString().toStdString();
        QString at;
        for (;;) {
            const QString progress = StoredProgress(file);
            const std::pair<int, qint64> place = ProgressPlace(progress);
            if (place.first > pass || (place.first == pass && place.second >= target)) {
                ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
                at = progress;
                break;
            }
            if (process.state() == QProcess::NotRunning || process.waitForFinished(2))
                break;
        }
        process.waitForFinished(60000);
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray errors = process.readAllStandardError();
        ASSERT_FALSE(at.isEmpty()) << "start " << kill << " ended before its kill at row " << target << " of read "
                                   << pass << ": " << out.toStdString() << errors.toStdString();
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        EXPECT_FALSE(out.contains("copied")) << out.toStdString();
        if (kill > 0) {
            EXPECT_TRUE(errors.contains("goes on where it stopped")) << errors.toStdString();
        }
        std::printf("[ measure  ] start %d killed at row %d of read %d (progress %s)\n", kill, target, pass,
                    qPrintable(QString(at).replace(QLatin1Char('\t'), QLatin1Char(' '))));
        // What the killed start left: its own copy of the damaged file, the one the
        // start before it left removed.
        EXPECT_EQ(SalvageCopies(folder).size(), 1) << SalvageCopies(folder).join(QLatin1Char(' ')).toStdString();

        // A start cut early: killed as it begins a transaction of its copy (the third
        // to the fifth), it has written rows the starts before it had not.
        const std::pair<int, qint64> before = ProgressPlace(SettledProgress(file));
        ASSERT_GE(before.first, kUsagePass) << SettledProgress(file).toStdString();
        const int batch = std::uniform_int_distribution<int>(3, 5)(random);
        QProcess early;
        ASSERT_TRUE(start(early, batch)) << early.errorString().toStdString();
        ASSERT_TRUE(early.waitForFinished(120000)) << "a start to be killed at its transaction " << batch
                                                   << " still runs after two minutes";
        const QByteArray earlyErrors = early.readAllStandardError();
        EXPECT_EQ(early.exitStatus(), QProcess::CrashExit) << earlyErrors.toStdString();
        EXPECT_TRUE(earlyErrors.contains("goes on where it stopped")) << earlyErrors.toStdString();
        const std::pair<int, qint64> after = ProgressPlace(SettledProgress(file));
        EXPECT_GT(after, before) << "a start killed at its transaction " << batch << " went on from " << before.first
                                 << "/" << before.second << " and copied nothing";
        std::printf("[ measure  ] a start killed at its transaction %d went from %d/%lld to %d/%lld\n", batch,
                    before.first, static_cast<long long>(before.second), after.first,
                    static_cast<long long>(after.second));
        EXPECT_EQ(SalvageCopies(folder).size(), 1) << SalvageCopies(folder).join(QLatin1Char(' ')).toStdString();
    }

    QProcess last;
    ASSERT_TRUE(start(last));
    ASSERT_TRUE(last.waitForFinished(600000));
    const QByteArray out = last.readAllStandardOutput();
    const QByteArray errors = last.readAllStandardError();
    EXPECT_EQ(last.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(last.exitCode(), 0) << errors.toStdString();
    EXPECT_TRUE(out.contains("copied")) << out.toStdString();
    EXPECT_TRUE(errors.contains("goes on where it stopped")) << errors.toStdString();

    TPlainDB copy(file);
    EXPECT_EQ(QueryText(copy, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QString::number(kUsageRows));
    EXPECT_EQ(QueryText(copy, QStringLiteral("SELECT COUNT(*) FROM PROCESS_USAGE")), QString::number(kApplicationRows));
    EXPECT_EQ(Digest(UsageText(copy)), Digest(usage));
    EXPECT_EQ(Digest(ApplicationText(copy)), Digest(applications));
    EXPECT_EQ(QueryText(copy, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'")),
              QStringLiteral("0"));
    EXPECT_EQ(QueryText(copy, QStringLiteral("SELECT COUNT(*) FROM pragma_foreign_key_check")), QStringLiteral("0"));
    // No copy of the damaged file is left once no start copies.
    EXPECT_TRUE(SalvageCopies(folder).isEmpty()) << SalvageCopies(folder).join(QLatin1Char(' ')).toStdString();
    // One damaged file set aside, by the first start only.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("Quellix.db3.damaged*")}, QDir::Files).size(), 1)
        << QDir(folder).entryList().join(QLatin1Char(' ')).toStdString();
}
