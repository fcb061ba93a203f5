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
//
// A start that goes on after a cut costs no more than a fresh copy: a file shaped as
// the program's (ten adapters, the last the applications' source, three users, three
// applications' rows an hour), cut in the last stretch of its usage rows, in its
// applications' rows, and by the copy's own processor-time bound, is copied whole by
// the start after, in at most 1.5 times the processor time a fresh copy of it takes
// (3 times in the sanitized build, kResumedShare).
// QX_SALVAGE_DAYS sets the file's length (ten years: 3650).
#include "core/db.h"
#include "support/qt_print.h"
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

// The processor time a start's copy took, from its last line ("copied N in S s");
// negative when it printed none.
double CopySeconds(const QByteArray& out)
{
    const qsizetype at = out.lastIndexOf("copied ");
    if (at < 0)
        return -1;
    const QList<QByteArray> words = out.mid(at).split(' ');
    bool ok = false;
    const double seconds = words.size() >= 4 ? words[3].toDouble(&ok) : 0;
    return ok ? seconds : -1;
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

namespace {

// The digests of a file's usage and applications' rows, by names.
struct TRowDigests {
    QByteArray Usage;
    QByteArray Applications;
};

TRowDigests Digests(const QString& file)
{
    TPlainDB db(file);
    return {Digest(UsageText(db)), Digest(ApplicationText(db))};
}

// How many times a fresh copy's processor time a start after a cut may take. Without
// the sanitizers a start after the processor-time bound takes about half a fresh
// copy's time; their allocator makes a start's cost vary with the machine's load, to
// some 1.35 times there, so the sanitized build allows 3 (lookups that sorted the whole
// map of IDs again took 23 times).
#if defined(__SANITIZE_ADDRESS__)
constexpr double kResumedShare = 3.0;
#else
constexpr double kResumedShare = 1.5;
#endif

// A usage file shaped as the program's after `days` days, the last of them 30 December
// 2024; answers the digests of its rows, then damages its header.
TRowDigests WriteShapedFile(const QString& file, int days)
{
    {
        TQuellixDB db(file);
        TSQLiteLock lock(db);
        db.Exec(QStringLiteral(
                    "WITH RECURSIVE A(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM A WHERE N < 10) "
                    "INSERT INTO ADAPTER (ID, NAME, DESC, KIND, ACTIVE) SELECT N, CASE N WHEN 10 THEN 'Applications' "
                    "ELSE 'eth' || N END, 'Adapter ' || N, CASE N WHEN 10 THEN 3 ELSE 0 END, 1 FROM A;"
                    "INSERT INTO USER (ID, NAME) VALUES (1, 'user0'), (2, 'user1'), (3, 'user2');"
                    "WITH RECURSIVE P(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM P WHERE N < 5) "
                    "INSERT INTO PROCESS (ID, FILE_NAME, FILE_DESC, FILE_BASE) SELECT N, '/usr/bin/app' || N, "
                    "'Application ' || N, 'app' || N FROM P;"
                    "BEGIN;"
                    "WITH RECURSIVE D(N, DAY) AS (SELECT 0, date('2024-12-30', '-%1 days') UNION ALL "
                    "SELECT N + 1, date(DAY, '+1 day') FROM D WHERE N + 1 < %2), "
                    "H(HOUR) AS (SELECT 0 UNION ALL SELECT HOUR + 1 FROM H WHERE HOUR < 23) "
                    "INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) "
                    "SELECT A.ID, U.ID, D.DAY, H.HOUR, 100000 + H.HOUR * 1000 + A.ID * 10 + U.ID, "
                    "20000 + H.HOUR * 100 + A.ID FROM D CROSS JOIN H CROSS JOIN ADAPTER AS A CROSS JOIN USER AS U;"
                    "WITH K(K) AS (VALUES (0), (1), (2)) "
                    "INSERT INTO PROCESS_USAGE (USAGE_ID, PROCESS_ID, DATA_IN, DATA_OUT) "
                    "SELECT U.ID, 1 + (U.ID + K.K) % 5, 30000 + K.K, 6000 + K.K FROM USAGE AS U CROSS JOIN K "
                    "WHERE U.ADAPTER_ID = 10;"
                    "COMMIT")
                    .arg(days - 1)
                    .arg(days));
    }
    const TRowDigests digests = Digests(file);
    EXPECT_TRUE(quellix::test::DamageHeader(file));
    return digests;
}

}  // namespace

TEST(SalvageKill, AStartAfterACutCopiesEveryRowOnceInAtMostAShareOfAFreshCopysProcessorTime)
{
    const int days = qEnvironmentVariableIsSet("QX_SALVAGE_DAYS") ? qEnvironmentVariableIntValue("QX_SALVAGE_DAYS")
                                                                  : 120;
    const qint64 usageRows = qint64(days) * 24 * 10 * 3;
    const qint64 applicationRows = qint64(days) * 24 * 3 * 3;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString shaped = dir.filePath(QStringLiteral("shaped.db3"));
    const TRowDigests original = WriteShapedFile(shaped, days);
    ASSERT_FALSE(::testing::Test::HasFailure());

    // Each case starts on a copy of the damaged file in a data folder of its own.
    int folders = 0;
    struct TPlace {
        QString Data;
        QString Folder;
        QString File;
    };
    const auto newPlace = [&] {
        TPlace place;
        place.Data = dir.filePath(QStringLiteral("data%1").arg(folders++));
        place.Folder = place.Data + QStringLiteral("/Marvendolix/Quellix");
        place.File = place.Folder + QStringLiteral("/Quellix.db3");
        EXPECT_TRUE(QDir().mkpath(place.Folder));
        EXPECT_TRUE(QFile::copy(shaped, place.File));
        return place;
    };
    // A start on place; killAt: its progress (pass, rowid) at which it is killed, none
    // when pass is 0. Answers what it printed, its log and whether it ended by itself.
    struct TStart {
        QByteArray Out;
        QByteArray Errors;
        bool Finished = false;
        QString KilledAt;
    };
    const auto run = [](const TPlace& place, std::pair<int, qint64> killAt = {0, 0}, double bound = 0) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), place.Data);
        QProcess process;
        process.setProcessEnvironment(env);
        // Transactions of 300 rows, as the other test's.
        process.start(quellix::test::HelperPath(QStringLiteral("salvage_start")),
                      {QStringLiteral("300"), QStringLiteral("0"), QString::number(bound)});
        TStart start;
        if (!process.waitForStarted(30000))
            return start;
        while (killAt.first > 0) {
            const QString progress = StoredProgress(place.File);
            if (ProgressPlace(progress) >= killAt) {
                ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
                start.KilledAt = progress;
                break;
            }
            if (process.state() == QProcess::NotRunning || process.waitForFinished(2))
                break;
        }
        // A start runs as long as its copy, minutes on ten years in a sanitized build:
        // the bound is for one that hangs.
        if (!process.waitForFinished(1800000)) {
            process.kill();
            process.waitForFinished(60000);
            return start;
        }
        start.Out = process.readAllStandardOutput();
        start.Errors = process.readAllStandardError();
        start.Finished = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        return start;
    };
    // The new file of place holds every row of the damaged file once, and nothing of
    // the copy is left.
    const auto expectWhole = [&](const TPlace& place) {
        {
            TPlainDB copy(place.File);
            EXPECT_EQ(QueryText(copy, QStringLiteral("SELECT COUNT(*) FROM USAGE")), QString::number(usageRows));
            EXPECT_EQ(QueryText(copy, QStringLiteral("SELECT COUNT(*) FROM PROCESS_USAGE")),
                      QString::number(applicationRows));
            EXPECT_EQ(QueryText(copy, QStringLiteral("SELECT COUNT(*) FROM CONFIG WHERE PARAM_NAME = 'SalvageCopy'")),
                      QStringLiteral("0"));
        }
        const TRowDigests copied = Digests(place.File);
        EXPECT_EQ(copied.Usage, original.Usage);
        EXPECT_EQ(copied.Applications, original.Applications);
        EXPECT_TRUE(SalvageCopies(place.Folder).isEmpty()) << SalvageCopies(place.Folder).join(' ').toStdString();
    };

    double fresh = 0;
    {
        const TPlace place = newPlace();
        const TStart start = run(place);
        ASSERT_TRUE(start.Finished) << start.Out.toStdString() << start.Errors.toStdString();
        fresh = CopySeconds(start.Out);
        ASSERT_GT(fresh, 0) << start.Out.toStdString();
        std::printf("[ measure  ] %d days: a fresh copy of %lld usage and %lld applications' rows took %.3f s of "
                    "processor time\n",
                    days, static_cast<long long>(usageRows), static_cast<long long>(applicationRows), fresh);
        expectWhole(place);
    }

    struct TCase {
        const char* what;
        std::pair<int, qint64> killAt;  // the kill's progress; none for the bound
        std::pair<int, qint64> before;  // where the kill must come before: still in that stretch
        double bound;  // of the cut start, in parts of the fresh copy's processor time
    };
    const TCase cases[] = {
        {"cut in the last stretch of the usage rows", {kUsagePass, usageRows * 9 / 10}, {kUsagePass + 1, 0}, 0},
        {"cut in the applications' rows", {kApplicationPass, applicationRows / 2}, {kApplicationPass + 1, 0}, 0},
        {"cut by its processor-time bound", {0, 0}, {0, 0}, 0.4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TPlace place = newPlace();
        const TStart cut = run(place, c.killAt, c.bound * fresh);
        if (c.killAt.first > 0) {
            ASSERT_FALSE(cut.KilledAt.isEmpty()) << "ended before its kill: " << cut.Out.toStdString()
                                                 << cut.Errors.toStdString();
            EXPECT_LT(ProgressPlace(cut.KilledAt), c.before) << cut.KilledAt.toStdString();
        } else {
            // The bound ends the copy, which keeps what it took for the next start.
            EXPECT_TRUE(cut.Finished) << cut.Errors.toStdString();
            EXPECT_TRUE(cut.Errors.contains("took too long")) << cut.Errors.toStdString();
            EXPECT_TRUE(cut.Errors.contains("the next start goes on with it")) << cut.Errors.toStdString();
        }
        const std::pair<int, qint64> left = ProgressPlace(SettledProgress(place.File));
        EXPECT_GE(left.first, kUsagePass) << SettledProgress(place.File).toStdString();
        std::printf("[ measure  ] %s: cut at %d/%lld\n", c.what, left.first, static_cast<long long>(left.second));

        const TStart resumed = run(place);
        ASSERT_TRUE(resumed.Finished) << resumed.Out.toStdString() << resumed.Errors.toStdString();
        EXPECT_TRUE(resumed.Errors.contains("goes on where it stopped")) << resumed.Errors.toStdString();
        const double seconds = CopySeconds(resumed.Out);
        std::printf("[ measure  ] %s: the start after it took %.3f s of processor time, %.2f times a fresh copy's\n",
                    c.what, seconds, seconds / fresh);
        EXPECT_GT(seconds, 0) << resumed.Out.toStdString();
        EXPECT_LE(seconds, kResumedShare * fresh) << "a fresh copy took " << fresh << " s";
        expectWhole(place);
    }
}
