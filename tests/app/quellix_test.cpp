// The real `quellix` executable, started headless with its own data, configuration
// and runtime folders: the registration switches end the run without a database;
// other arguments start a normal run that ends cleanly on SIGTERM; and, inside a
// network namespace, the usage of a veth that carries traffic is booked once a
// minute and the minute in progress on SIGTERM, equal to the kernel's own counters.
#include "support/netns.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <vector>

using quellix::test::RunProgram;
using quellix::test::TNetnsLab;

namespace {

const QString kApp = QStringLiteral(QX_APP_PATH);

// Private folders for one run and the environment that points the program at them.
// No display and no platform are passed, so the program picks offscreen itself.
class TRunFolders {
public:
    TRunFolders()
    {
        for (const char* sub : {"data", "config", "runtime", "home"})
            QDir(m_dir.path()).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(Path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString Path(const char* sub) const { return m_dir.filePath(QString::fromLatin1(sub)); }
    QString Database() const { return Path("data") + QStringLiteral("/Marvendolix/Quellix/Quellix.db3"); }

    // `env -i` arguments: a clean environment, then the program and its arguments.
    QStringList EnvArgs(const QStringList& programArgs) const
    {
        QStringList args{QStringLiteral("-i"), QStringLiteral("PATH=") + qEnvironmentVariable("PATH"),
                         QStringLiteral("HOME=") + Path("home"), QStringLiteral("XDG_DATA_HOME=") + Path("data"),
                         QStringLiteral("XDG_CONFIG_HOME=") + Path("config"),
                         QStringLiteral("XDG_RUNTIME_DIR=") + Path("runtime"), QStringLiteral("TZ=UTC"),
                         QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:")};
        // The sanitizers' settings of the test build (the suppression file above all).
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (qEnvironmentVariableIsSet(name))
                args << QString::fromLatin1(name) + QLatin1Char('=') + qEnvironmentVariable(name);
        return args + QStringList{kApp} + programArgs;
    }

private:
    QTemporaryDir m_dir;
};

// Waits until done() or the deadline, checking every 100 ms.
bool WaitUntil(int timeoutMs, const std::function<bool()>& done)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

// Read-only queries on the program's database while it runs (or after).
class TReader {
public:
    explicit TReader(const QString& file)
    {
        if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        } else {
            sqlite3_busy_timeout(m_db, 2000);
        }
    }
    ~TReader() { sqlite3_close(m_db); }
    bool Ok() const { return m_db != nullptr; }

    // The first row of a query with one text parameter, as integers; empty when no row.
    std::vector<int64_t> Row(const char* sql, const QString& param) const
    {
        std::vector<int64_t> row;
        sqlite3_stmt* stmt = nullptr;
        if (!m_db || sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            return row;
        const QByteArray p = param.toUtf8();
        sqlite3_bind_text(stmt, 1, p.constData(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                row.push_back(sqlite3_column_int64(stmt, i));
        sqlite3_finalize(stmt);
        return row;
    }

private:
    sqlite3* m_db = nullptr;
};

constexpr const char* kSetting = "SELECT PARAM_VALUE FROM CONFIG WHERE PARAM_NAME = ?";
constexpr const char* kActiveAdapter = "SELECT ACTIVE FROM ADAPTER WHERE NAME = ?";
constexpr const char* kUsage = "SELECT COUNT(*), TOTAL(U.DATA_IN), TOTAL(U.DATA_OUT) FROM USAGE U "
                               "JOIN ADAPTER A ON A.ID = U.ADAPTER_ID WHERE A.NAME = ?";

struct TUsage {
    int64_t Rows = 0;
    uint64_t In = 0;
    uint64_t Out = 0;
};

TUsage ReadUsage(const QString& dbFile, const QString& adapter)
{
    TUsage usage;
    TReader reader(dbFile);
    const auto row = reader.Row(kUsage, adapter);
    if (row.size() == 3) {
        usage.Rows = row[0];
        usage.In = static_cast<uint64_t>(row[1]);
        usage.Out = static_cast<uint64_t>(row[2]);
    }
    return usage;
}

struct TKernelCounters {
    uint64_t RxBytes = 0;
    uint64_t TxBytes = 0;
    bool Ok = false;
};

TKernelCounters KernelCounters(const QString& ns, const QString& dev)
{
    TKernelCounters counters;
    const auto result = RunProgram(QStringLiteral("ip"), {QStringLiteral("-n"), ns, QStringLiteral("-s"),
                                                          QStringLiteral("-j"), QStringLiteral("link"),
                                                          QStringLiteral("show"), QStringLiteral("dev"), dev});
    if (!result.Ok())
        return counters;
    const QJsonObject stats =
        QJsonDocument::fromJson(result.Output).array().at(0).toObject().value(QStringLiteral("stats64")).toObject();
    counters.RxBytes = static_cast<uint64_t>(stats.value(QStringLiteral("rx")).toObject().value(QStringLiteral("bytes")).toInteger());
    counters.TxBytes = static_cast<uint64_t>(stats.value(QStringLiteral("tx")).toObject().value(QStringLiteral("bytes")).toInteger());
    counters.Ok = true;
    return counters;
}

int BoundUdpSocket(const char* address, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

uint64_t SendDatagrams(int fd, const char* address, uint16_t port, int count, int size)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    const std::vector<char> payload(static_cast<size_t>(size), 'q');
    uint64_t sent = 0;
    for (int i = 0; i < count; ++i) {
        const ssize_t n = ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (n > 0)
            sent += static_cast<uint64_t>(n);
    }
    return sent;
}

// SIGTERM, then the exit: true when the program ended by itself with status 0.
::testing::AssertionResult TerminatesCleanly(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return ::testing::AssertionFailure() << "no exit within 20 s of SIGTERM";
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return ::testing::AssertionFailure()
               << "exit status " << process.exitStatus() << " code " << process.exitCode() << "\n"
               << process.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

TEST(QuellixProgram, RegistrationSwitchesEndTheRunWithoutADatabase)
{
    struct Case {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{QStringLiteral("-install")}, "Install driver error: 38"},
        {{QStringLiteral("-auto"), QStringLiteral("/install")}, "Install driver error: 38"},
        {{QStringLiteral("/uninstall")}, "Uninstall driver error: 38"},
        {{QStringLiteral("-uninstall"), QStringLiteral("-install")}, "Install driver error: 38"},
    };
    for (const Case& c : cases) {
        TRunFolders folders;
        const auto result = RunProgram(QStringLiteral("/usr/bin/env"), folders.EnvArgs(c.args), 30000);
        const std::string args = c.args.join(' ').toStdString();
        EXPECT_TRUE(result.Ok()) << args << ": " << result.Errors.toStdString();
        EXPECT_TRUE(result.Errors.contains(c.message)) << args << ": " << result.Errors.toStdString();
        EXPECT_FALSE(QFile::exists(folders.Database())) << args;
    }
}

TEST(QuellixProgram, OtherArgumentsStartANormalRunThatEndsOnSigterm)
{
    for (const QStringList& args : {QStringList{QStringLiteral("-Install")}, QStringList{QStringLiteral("/restart")},
                                    QStringList{QStringLiteral("-auto"), QStringLiteral("-nowidget")}}) {
        TRunFolders folders;
        QProcess process;
        process.start(QStringLiteral("/usr/bin/env"), folders.EnvArgs(args));
        ASSERT_TRUE(process.waitForStarted(10000));
        // Up when the first run has stored its adapters and settings.
        EXPECT_TRUE(WaitUntil(30000, [&] {
            TReader reader(folders.Database());
            return !reader.Row(kSetting, QStringLiteral("TaskBar")).empty();
        })) << args.join(' ').toStdString();
        EXPECT_EQ(process.state(), QProcess::Running) << args.join(' ').toStdString();
        EXPECT_TRUE(TerminatesCleanly(process)) << args.join(' ').toStdString();
        if (args.contains(QStringLiteral("-nowidget"))) {
            TReader reader(folders.Database());
            const auto row = reader.Row(kSetting, QStringLiteral("TaskBar"));
            ASSERT_EQ(row.size(), 1u);
            EXPECT_EQ(row[0], 0) << "the mini window stays off while the switch is given";
        }
    }
}

TEST(QuellixProgram, UnusableDatabaseIsReportedAndLeftUntouched)
{
    TRunFolders folders;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folders.Database()).path()));
    const QByteArray garbage("this is no SQLite file, and it must stay as it is\n");
    {
        QFile file(folders.Database());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    QProcess process;
    process.start(QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
    ASSERT_TRUE(process.waitForStarted(10000));
    QByteArray errors;
    EXPECT_TRUE(WaitUntil(30000, [&] {
        process.waitForReadyRead(100);
        errors += process.readAllStandardError();
        return errors.contains("cannot be used");
    })) << errors.toStdString();
    EXPECT_EQ(process.state(), QProcess::Running) << "the program runs on, recording in memory";
    EXPECT_TRUE(TerminatesCleanly(process));
    QFile file(folders.Database());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), garbage);
}

// About 70 s: the first booking comes with the sixtieth tick.
TEST(QuellixProgram, RecordsVethUsageEveryMinuteAndOnSigterm)
{
    QX_SKIP_WITHOUT_NETNS();
    TNetnsLab lab;
    const QString a = lab.AddNamespace();
    const QString b = lab.AddNamespace();
    ASSERT_FALSE(a.isEmpty() || b.isEmpty()) << lab.Error().toStdString();
    // A quiet link (no IPv6 chatter, fixed neighbours): every byte on it is this test's.
    for (const QString& ns : {a, b}) {
        ASSERT_TRUE(lab.SetSysctl(ns, QStringLiteral("net.ipv6.conf.all.disable_ipv6"), QStringLiteral("1")));
        ASSERT_TRUE(lab.SetSysctl(ns, QStringLiteral("net.ipv6.conf.default.disable_ipv6"), QStringLiteral("1")));
    }
    const auto veth = lab.AddVeth(a, b);
    ASSERT_FALSE(veth.Name1.isEmpty()) << lab.Error().toStdString();
    ASSERT_TRUE(lab.AddAddress(a, veth.Name1, QStringLiteral("10.79.1.1/24"))) << lab.Error().toStdString();
    ASSERT_TRUE(lab.AddAddress(b, veth.Name2, QStringLiteral("10.79.1.2/24"))) << lab.Error().toStdString();
    // A gateway makes the adapter active when the program first finds it.
    ASSERT_TRUE(lab.Ip(a, {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
                           QStringLiteral("via"), QStringLiteral("10.79.1.2")}))
        << lab.Error().toStdString();
    ASSERT_TRUE(lab.Ip(a, {QStringLiteral("neigh"), QStringLiteral("replace"), QStringLiteral("10.79.1.2"),
                           QStringLiteral("lladdr"), lab.MacOf(b, veth.Name2), QStringLiteral("dev"), veth.Name1,
                           QStringLiteral("nud"), QStringLiteral("permanent")}))
        << lab.Error().toStdString();
    ASSERT_TRUE(lab.Ip(b, {QStringLiteral("neigh"), QStringLiteral("replace"), QStringLiteral("10.79.1.1"),
                           QStringLiteral("lladdr"), lab.MacOf(a, veth.Name1), QStringLiteral("dev"), veth.Name2,
                           QStringLiteral("nud"), QStringLiteral("permanent")}))
        << lab.Error().toStdString();
    int inA = -1;
    int inB = -1;
    ASSERT_TRUE(lab.RunIn(a, [&] { inA = BoundUdpSocket("10.79.1.1", 9201); }));
    ASSERT_TRUE(lab.RunIn(b, [&] { inB = BoundUdpSocket("10.79.1.2", 9202); }));
    ASSERT_GE(inA, 0);
    ASSERT_GE(inB, 0);

    TRunFolders folders;
    const TKernelCounters before = KernelCounters(a, veth.Name1);
    ASSERT_TRUE(before.Ok);
    std::unique_ptr<QProcess> program = lab.Start(a, QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
    ASSERT_TRUE(program) << lab.Error().toStdString();
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();

    // The first run finds the veth (with its gateway: active) and stores it.
    ASSERT_TRUE(WaitUntil(30000, [&] {
        TReader reader(folders.Database());
        const auto row = reader.Row(kActiveAdapter, veth.Name1);
        return row.size() == 1 && row[0] == 1;
    })) << program->readAllStandardError().toStdString();

    const uint64_t out1 = SendDatagrams(inA, "10.79.1.2", 9202, 200, 1000);
    const uint64_t in1 = SendDatagrams(inB, "10.79.1.1", 9201, 100, 1400);
    EXPECT_EQ(ReadUsage(folders.Database(), veth.Name1).Rows, 0) << "nothing is booked before the minute";

    // The minute save books it while the program runs.
    ASSERT_TRUE(WaitUntil(80000, [&] { return ReadUsage(folders.Database(), veth.Name1).Rows > 0; }))
        << program->readAllStandardError().toStdString();
    const qint64 bookedAfterMs = QDateTime::currentMSecsSinceEpoch() - startMs;
    EXPECT_GE(bookedAfterMs, 55000) << "booked once a minute, not every tick";
    const TUsage minute = ReadUsage(folders.Database(), veth.Name1);
    EXPECT_GE(minute.Out, out1);
    EXPECT_GE(minute.In, in1);

    // Traffic after the minute save is booked by SIGTERM.
    const uint64_t out2 = SendDatagrams(inA, "10.79.1.2", 9202, 30, 900);
    const uint64_t in2 = SendDatagrams(inB, "10.79.1.1", 9201, 20, 700);
    QThread::msleep(2500);  // at least one tick reads the counters
    EXPECT_TRUE(TerminatesCleanly(*program));
    const TKernelCounters after = KernelCounters(a, veth.Name1);
    ASSERT_TRUE(after.Ok);
    ::close(inA);
    ::close(inB);

    const TUsage total = ReadUsage(folders.Database(), veth.Name1);
    EXPECT_GE(total.Out, minute.Out + out2);
    EXPECT_GE(total.In, minute.In + in2);
    // Exactly the kernel's count from the program's first reading on.
    EXPECT_EQ(total.In, after.RxBytes - before.RxBytes);
    EXPECT_EQ(total.Out, after.TxBytes - before.TxBytes);
}

}  // namespace
