// The real `quellix` executable, started headless with its own data, configuration
// and runtime folders: the registration switches end the run without a database;
// other arguments start a normal run that ends cleanly on SIGTERM; and, inside a
// network namespace, the usage of a veth that carries traffic is booked once a
// minute and the minute in progress on SIGTERM, equal to the kernel's own counters.
// The edges: copies started together, a quit while another program holds the
// database's write lock (what it could not save is booked by the next start), the
// last second before a quit, a copy on the in-memory fallback next to one that can
// use the file, a damaged file set aside for a new one, and nohup.
#include "core/recorder.h"
#include "support/child_process.h"
#include "support/link_fixture.h"
#include "support/netns.h"
#include "support/qt_print.h"
#include "support/sqlite_helpers.h"
#include "support/test_env.h"
#include "support/wait_until.h"
#include "support/x_server.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>

#include <csignal>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

using quellix::test::kStartBoundMs;
using quellix::test::RunProgram;
using quellix::test::WaitForEnd;
using quellix::test::TKernelCounters;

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
    // The program's debug lines say when a tick has read the counters (WaitForTicks).
    QStringList EnvArgs(const QStringList& programArgs) const
    {
        QStringList args{QStringLiteral("-i"), QStringLiteral("PATH=") + qEnvironmentVariable("PATH"),
                         QStringLiteral("QT_LOGGING_RULES=quellix.app.debug=true"),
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

    // The folders (and the folder holding them) may be used by any user.
    void OpenToEveryone() const
    {
        chmod(QFile::encodeName(m_dir.path()).constData(), 0777);
        for (const char* name : {"home", "data", "config"})
            chmod(QFile::encodeName(Path(name)).constData(), 0777);
        // The runtime folder must be its user's own.
        if (chown(QFile::encodeName(Path("runtime")).constData(), 65534, 65534) != 0)
            ADD_FAILURE() << "chown of the runtime folder";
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

// Reads a process's standard error until `what` appears or the bound passes.
bool WaitForError(QProcess& process, QByteArray& errors, const char* what, int timeoutMs = kStartBoundMs)
{
    return WaitUntil(timeoutMs, [&] {
        process.waitForReadyRead(50);
        errors += process.readAllStandardError();
        return errors.contains(what);
    });
}

// Reads a process's standard error until `ticks` more ticks have read the counters
// than it had said before the call: with two, the later one began after the call.
bool WaitForTicks(QProcess& process, QByteArray& errors, int ticks = 2)
{
    static constexpr char kRead[] = "read the counters";
    // What it said before the call, all of it.
    process.waitForReadyRead(0);
    errors += process.readAllStandardError();
    const qsizetype before = errors.count(kRead);
    return WaitUntil(kStartBoundMs, [&] {
        process.waitForReadyRead(50);
        errors += process.readAllStandardError();
        return errors.count(kRead) >= before + ticks;
    });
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

// SIGTERM, then the exit: true when the program ended by itself with status 0.
::testing::AssertionResult TerminatesCleanly(QProcess& process)
{
    process.terminate();
    if (!WaitForEnd(process)) {
        process.kill();
        WaitForEnd(process, 5000);
        return ::testing::AssertionFailure() << "no exit within a minute of SIGTERM";
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return ::testing::AssertionFailure()
               << "exit status " << process.exitStatus() << " code " << process.exitCode() << "\n"
               << process.readAllStandardError().toStdString();
    return ::testing::AssertionSuccess();
}

// Run by an ordinary user (root becomes one for it: the build tree's helper and the
// machine's groups stay untouched), both switches fail with EPERM. The installation
// itself is tested on an installed tree in install_test.cpp.
TEST(QuellixProgram, RegistrationSwitchesEndTheRunWithoutADatabase)
{
    struct Case {
        QStringList args;
        const char* message;
    };
    const Case cases[] = {
        {{QStringLiteral("-install")}, "Install driver error: 1"},
        {{QStringLiteral("-auto"), QStringLiteral("/install")}, "Install driver error: 1"},
        {{QStringLiteral("/uninstall")}, "Uninstall driver error: 1"},
        {{QStringLiteral("-uninstall"), QStringLiteral("-install")}, "Install driver error: 1"},
    };
    for (const Case& c : cases) {
        TRunFolders folders;
        QString program = QStringLiteral("/usr/bin/env");
        QStringList commandLine = folders.EnvArgs(c.args);
        // Without a runtime folder, as from a root shell: Qt would warn about it.
        commandLine.removeIf([](const QString& arg) { return arg.startsWith(QLatin1String("XDG_RUNTIME_DIR=")); });
        if (geteuid() == 0) {
            folders.OpenToEveryone();
            commandLine = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                      QStringLiteral("--clear-groups"), program} + commandLine;
            program = QStringLiteral("/usr/bin/setpriv");
        }
        const auto result = RunProgram(program, commandLine, kStartBoundMs);
        const std::string args = c.args.join(' ').toStdString();
        EXPECT_TRUE(result.Ok()) << args << ": " << result.Errors.toStdString();
        EXPECT_TRUE(result.Errors.contains(c.message)) << args << ": " << result.Errors.toStdString();
        // Its own line and nothing of Qt's start-up.
        EXPECT_EQ(result.Errors.trimmed().toStdString(), c.message) << args;
        EXPECT_TRUE(result.Output.isEmpty()) << args << ": " << result.Output.toStdString();
        EXPECT_FALSE(QFile::exists(folders.Database())) << args;
    }
}

// As every command-line program: the usage or the version, and the end, without a
// display and without touching the data, configuration or runtime folders.
TEST(QuellixProgram, HelpAndVersionAnswerAndEndWithoutTouchingTheDataFolder)
{
    const struct {
        QStringList Args;
        const char* Starts;
    } cases[] = {
        {{QStringLiteral("--help")}, "Usage: quellix [OPTION]"},
        {{QStringLiteral("-auto"), QStringLiteral("--help")}, "Usage: quellix [OPTION]"},
        {{QStringLiteral("--version")}, "Quellix "},
        {{QStringLiteral("--version"), QStringLiteral("--help")}, "Quellix "},
    };
    for (const auto& c : cases) {
        TRunFolders folders;
        const std::string args = c.Args.join(' ').toStdString();
        const auto result = RunProgram(QStringLiteral("/usr/bin/env"), folders.EnvArgs(c.Args), kStartBoundMs);
        EXPECT_TRUE(result.Ok()) << args << ": " << result.Errors.toStdString();
        const QString output = QString::fromUtf8(result.Output);
        EXPECT_TRUE(output.startsWith(QLatin1String(c.Starts))) << args << ": " << output.toStdString();
        EXPECT_TRUE(result.Errors.isEmpty()) << args << ": " << result.Errors.toStdString();
        if (c.Args.first() == QLatin1String("--version")) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^Quellix \\d+\\.\\d+\\.\\d+\\n$")).match(output).hasMatch())
                << output.toStdString();
        }
        for (const char* sub : {"data", "config", "runtime", "home"})
            EXPECT_TRUE(QDir(folders.Path(sub)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                << args << ": " << sub;
    }
    // The options in the usage, and the usage in the user's language.
    TRunFolders folders;
    const auto english =
        RunProgram(QStringLiteral("/usr/bin/env"), folders.EnvArgs({QStringLiteral("--help")}), kStartBoundMs);
    for (const char* option : {"-auto", "-nowidget", "-install", "-uninstall", "--help", "--version"})
        EXPECT_TRUE(english.Output.contains(option)) << option;
    QStringList german = folders.EnvArgs({QStringLiteral("--help")});
    german.insert(1, QStringLiteral("LANG=de_DE.UTF-8"));
    const auto translated = RunProgram(QStringLiteral("/usr/bin/env"), german, kStartBoundMs);
    EXPECT_TRUE(translated.Output.startsWith("Aufruf: quellix")) << translated.Output.toStdString();
}

TEST(QuellixProgram, OtherArgumentsStartANormalRunThatEndsOnSigterm)
{
    for (const QStringList& args : {QStringList{QStringLiteral("-Install")}, QStringList{QStringLiteral("/restart")},
                                    QStringList{QStringLiteral("-auto"), QStringLiteral("-nowidget")}}) {
        TRunFolders folders;
        QString program = QStringLiteral("/usr/bin/env");
        QStringList commandLine = folders.EnvArgs(args);
        // From the autostart entry the window is built at the idle CPU class, which root
        // may always leave again: with a CPU worker on every core such a thread waits
        // for minutes. An ordinary user gets the batch class, which has its share.
        if (args.contains(QStringLiteral("-auto")) && geteuid() == 0) {
            folders.OpenToEveryone();
            commandLine.removeIf([](const QString& arg) { return arg.startsWith(QLatin1String("XDG_RUNTIME_DIR=")); });
            commandLine = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                      QStringLiteral("--clear-groups"), program} + commandLine;
            program = QStringLiteral("/usr/bin/setpriv");
        }
        QProcess process;
        process.start(program, commandLine);
        ASSERT_TRUE(process.waitForStarted(60000));
        // Up when the first run has stored its adapters and settings.
        EXPECT_TRUE(WaitUntil(kStartBoundMs, [&] {
            TReader reader(folders.Database());
            return !reader.Row(kSetting, QStringLiteral("TaskBar")).empty();
        })) << args.join(' ').toStdString();
        EXPECT_EQ(process.state(), QProcess::Running) << args.join(' ').toStdString();
        EXPECT_TRUE(TerminatesCleanly(process)) << args.join(' ').toStdString();
        TReader reader(folders.Database());
        const auto row = reader.Row(kSetting, QStringLiteral("TaskBar"));
        ASSERT_EQ(row.size(), 1u);
        if (args.contains(QStringLiteral("-nowidget")))
            EXPECT_EQ(row[0], 0) << "the mini window stays off while the switch is given";
        else
            EXPECT_EQ(row[0], 1) << args.join(' ').toStdString()
                                 << ": a run without a display (so without a panel) keeps the mini window's setting";
    }
}

// At log-in the panel often starts after the program, and a first run may have had
// no display at all: the mini window's setting stays on through both, and the
// window appears beside the dock once the dock reserves its strut (on a real X
// server with a window manager). A second copy started then stands beside the dock
// as well: the first one's mini window is no panel to it.
TEST(QuellixProgram, TheMiniWindowAppearsWhenAPanelStartsAfterTheProgram)
{
    // A first run without a display: past it, a run on the display shows no window
    // of a first start.
    const auto runHeadless = [](const TRunFolders& runFolders) {
        QProcess headless;
        headless.start(QStringLiteral("/usr/bin/env"), runFolders.EnvArgs({}));
        ASSERT_TRUE(headless.waitForStarted(60000));
        ASSERT_TRUE(WaitUntil(kStartBoundMs, [&] {
            TReader reader(runFolders.Database());
            return !reader.Row(kSetting, QStringLiteral("TaskBar")).empty();
        }));
        EXPECT_TRUE(TerminatesCleanly(headless));
        const auto row = TReader(runFolders.Database()).Row(kSetting, QStringLiteral("TaskBar"));
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0], 1) << "a run without a display keeps the setting";
    };
    TRunFolders folders;
    runHeadless(folders);
    if (HasFatalFailure())
        return;
    TRunFolders secondFolders;
    runHeadless(secondFolders);
    if (HasFatalFailure())
        return;

    quellix::test::XServer x;
    ASSERT_TRUE(x.Start());
    QProcessEnvironment env = x.Env();
    env.insert("HOME", folders.Path("home"));
    quellix::test::ChildProcess openbox;
    ASSERT_TRUE(openbox.Start("openbox", {"--sm-disable"}, env));
    const auto tool = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(kStartBoundMs);
        return QString::fromLocal8Bit(p.readAllStandardOutput());
    };
    ASSERT_TRUE(WaitUntil(kStartBoundMs, [&] {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        p.waitForFinished(kStartBoundMs);
        return p.readAllStandardOutput().contains("window id");
    }));

    QStringList args = folders.EnvArgs({});
    args.insert(1, QStringLiteral("DISPLAY=") + env.value("DISPLAY"));
    QProcess program;
    program.setReadChannel(QProcess::StandardError);
    program.start(QStringLiteral("/usr/bin/env"), args);
    ASSERT_TRUE(program.waitForStarted(60000));
    const QString pid = QString::number(program.processId());
    // The first try found no panel: it says so, and waits.
    QByteArray log;
    EXPECT_TRUE(WaitUntil(kStartBoundMs, [&] {
        program.waitForReadyRead(100);
        log += program.readAllStandardError();
        return log.contains("it appears when one does");
    })) << log.toStdString();
    EXPECT_FALSE(log.contains("switched off")) << log.toStdString();
    // The id of the mini window of the program with pid, when it stands beside the
    // probe's 40 pixel dock at the bottom of the 1024 x 768 screen; empty else.
    const auto miniWindowOf = [&](const QString& ofPid) {
        for (const QString& id : tool({"search", "--onlyvisible", "--pid", ofPid}).split('\n', Qt::SkipEmptyParts)) {
            const QString geometry = tool({"getwindowgeometry", id});
            if (geometry.contains(QLatin1String("x40")) && geometry.contains(QLatin1String(",688")))
                return id;
        }
        return QString();
    };
    const auto miniWindow = [&] { return !miniWindowOf(pid).isEmpty(); };
    EXPECT_FALSE(miniWindow());

    quellix::test::ChildProcess dock;
    ASSERT_TRUE(dock.Start(quellix::test::HelperPath("taskbar_probe"), {"late", "bottom"}, env));
    EXPECT_EQ(dock.ReadLine(), "no form reported");
    dock.Write("dock\n");
    EXPECT_EQ(dock.ReadLine(), "form 844 688 180 40 visible");
    EXPECT_TRUE(WaitUntil(kStartBoundMs, miniWindow)) << "the program's mini window beside the dock";

    // A second copy started now finds the first one's mini window (and the probe's)
    // reserving the place beside the dock: they are no panels, and it stands there
    // too rather than beyond them.
    const auto reserves = [&](const QString& id) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STRUT_PARTIAL")});
        p.waitForFinished(kStartBoundMs);
        return p.readAllStandardOutput().contains(" = ");
    };
    EXPECT_TRUE(WaitUntil(kStartBoundMs, [&] {
        const QString id = miniWindowOf(pid);
        return !id.isEmpty() && reserves(id);
    })) << "the first copy's mini window reserves its place";
    QStringList secondArgs = secondFolders.EnvArgs({});
    secondArgs.insert(1, QStringLiteral("DISPLAY=") + env.value("DISPLAY"));
    QProcess second;
    second.start(QStringLiteral("/usr/bin/env"), secondArgs);
    ASSERT_TRUE(second.waitForStarted(60000));
    const QString secondPid = QString::number(second.processId());
    EXPECT_TRUE(WaitUntil(kStartBoundMs, [&] { return !miniWindowOf(secondPid).isEmpty(); }))
        << "the second copy's mini window beside the dock, not beyond the first one's; its windows: " << [&] {
               QString places;
               for (const QString& id :
                    tool({"search", "--onlyvisible", "--pid", secondPid}).split('\n', Qt::SkipEmptyParts))
                   places += tool({"getwindowgeometry", id}).simplified() + QLatin1String("; ");
               return places.toStdString();
           }();
    EXPECT_TRUE(miniWindow()) << "the first copy's mini window stays";
    EXPECT_TRUE(TerminatesCleanly(second));

    EXPECT_EQ(program.state(), QProcess::Running);
    EXPECT_TRUE(TerminatesCleanly(program));
    const auto row = TReader(folders.Database()).Row(kSetting, QStringLiteral("TaskBar"));
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], 1);
    dock.Write("quit\n");
}

// A file that is no database is set aside and replaced (a test of its own); what the
// program cannot open at all, a folder where the file belongs, is left as it is
// while the program records into memory.
TEST(QuellixProgram, UnusableDatabaseIsReportedAndLeftUntouched)
{
    TRunFolders folders;
    ASSERT_TRUE(QDir().mkpath(folders.Database()));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QX_SOURCE_DIR "/README.md"), folders.Database() + QStringLiteral("/kept")));
    QProcess process;
    process.start(QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
    ASSERT_TRUE(process.waitForStarted(60000));
    QByteArray errors;
    EXPECT_TRUE(WaitUntil(kStartBoundMs, [&] {
        process.waitForReadyRead(100);
        errors += process.readAllStandardError();
        return errors.contains("cannot be used");
    })) << errors.toStdString();
    EXPECT_EQ(process.state(), QProcess::Running) << "the program runs on, recording in memory";
    EXPECT_TRUE(TerminatesCleanly(process));
    EXPECT_TRUE(QFileInfo(folders.Database()).isDir());
    EXPECT_EQ(QDir(folders.Database()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"kept"});
    EXPECT_TRUE(QFileInfo(folders.Database()).dir().entryList({QStringLiteral("Quellix.db3.damaged*")}).isEmpty())
        << "nothing is set aside";
}

// The fixture's link (every byte on it the test's), and the program recording inside
// its first namespace.
class QuellixProgramOnALink : public quellix::test::UdpLinkFixture {
protected:
    void TearDown() override { EndProgram(); }
    // For each case of a table: the last case's program gone, a new link.
    void NewRun()
    {
        EndProgram();
        ASSERT_NO_FATAL_FAILURE(NewLink());
    }
    const QString& Veth() const { return link->Veth(); }
    // The program, the fixture's to end.
    QProcess* Start(const TRunFolders& folders)
    {
        m_program = StartAnother(folders);
        return m_program.get();
    }
    // One more copy in the same namespace, the caller's to end.
    std::unique_ptr<QProcess> StartAnother(const TRunFolders& folders)
    {
        return lab->Start(link->Link.A, QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
    }
    // A copy started as StartAnother, once it records: its adapter active in the file
    // and its election won.
    void StartRecordingCopy(const TRunFolders& folders, std::unique_ptr<QProcess>& copy);

private:
    void EndProgram()
    {
        if (!m_program)
            return;
        m_program->kill();
        WaitForEnd(*m_program, 5000);
        m_program.reset();
    }

    std::unique_ptr<QProcess> m_program;
};

bool WaitUntilActive(const TRunFolders& folders, const QString& veth)
{
    return WaitUntil(kStartBoundMs, [&] {
        TReader reader(folders.Database());
        const auto row = reader.Row(kActiveAdapter, veth);
        return row.size() == 1 && row[0] == 1;
    });
}

// About 70 s: the first booking comes with the sixtieth tick.
TEST_F(QuellixProgramOnALink, RecordsVethUsageEveryMinuteAndOnSigterm)
{
    TRunFolders folders;
    QProcess* program = Start(folders);
    ASSERT_TRUE(program) << lab->Error().toStdString();
    const qint64 startMs = QDateTime::currentMSecsSinceEpoch();

    // The first run finds the veth (with its gateway: active) and stores it.
    ASSERT_TRUE(WaitUntilActive(folders, Veth())) << program->readAllStandardError().toStdString();

    const uint64_t out1 = link->SendAToB(200, 1000);
    const uint64_t in1 = link->SendBToA(100, 1400);
    const auto sameHour = [](const QDateTime& a, const QDateTime& b) {
        return a.date() == b.date() && a.time().hour() == b.time().hour();
    };
    // A new hour books what the last one counted at once, so only a wait within one
    // hour shows the minute's pace.
    if (sameHour(QDateTime::fromMSecsSinceEpoch(startMs), QDateTime::currentDateTime())) {
        EXPECT_EQ(ReadUsage(folders.Database(), Veth()).Rows, 0) << "nothing is booked before the minute";
    }

    // The minute save books it while the program runs.
    ASSERT_TRUE(WaitUntil(80000, [&] { return ReadUsage(folders.Database(), Veth()).Rows > 0; }))
        << program->readAllStandardError().toStdString();
    const qint64 bookedAfterMs = QDateTime::currentMSecsSinceEpoch() - startMs;
    if (sameHour(QDateTime::fromMSecsSinceEpoch(startMs), QDateTime::currentDateTime())) {
        EXPECT_GE(bookedAfterMs, 55000) << "booked once a minute, not every tick";
    }
    const TUsage minute = ReadUsage(folders.Database(), Veth());
    EXPECT_GE(minute.Out, out1);
    EXPECT_GE(minute.In, in1);

    // Traffic after the minute save is booked by SIGTERM.
    const uint64_t out2 = link->SendAToB(30, 900);
    const uint64_t in2 = link->SendBToA(20, 700);
    QByteArray errors;
    ASSERT_TRUE(WaitForTicks(*program, errors)) << "no tick read the counters:\n" << errors.toStdString();
    EXPECT_TRUE(TerminatesCleanly(*program));
    const TKernelCounters after = Counters();
    ASSERT_TRUE(after.Ok);

    const TUsage total = ReadUsage(folders.Database(), Veth());
    EXPECT_GE(total.Out, minute.Out + out2);
    EXPECT_GE(total.In, minute.In + in2);
    // Exactly the kernel's count from the program's first reading on.
    EXPECT_EQ(total.In, after.RxBytes - before.RxBytes);
    EXPECT_EQ(total.Out, after.TxBytes - before.TxBytes);
}

// Up when the first run has stored its settings.
bool WaitUntilUp(const TRunFolders& folders)
{
    return WaitUntil(kStartBoundMs, [&] {
        TReader reader(folders.Database());
        return !reader.Row(kSetting, QStringLiteral("TaskBar")).empty();
    });
}

TEST(QuellixProgram, CopiesStartedTogetherOnANewDataFolderAllUseTheFile)
{
    for (int round = 0; round < 2; ++round) {
        TRunFolders folders;
        std::vector<std::unique_ptr<QProcess>> copies;
        for (int i = 0; i < 3; ++i) {
            copies.push_back(std::make_unique<QProcess>());
            copies.back()->start(QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
        }
        for (auto& copy : copies)
            ASSERT_TRUE(copy->waitForStarted(60000));
        ASSERT_TRUE(WaitUntilUp(folders)) << "round " << round;
        // Counted before any copy ends (a waiting copy takes over once the recording
        // one has gone), once every copy has said whether it records.
        std::vector<QByteArray> errors(copies.size());
        const auto told = [](const QByteArray& e) {
            return e.contains("this copy records usage") || e.contains("this copy does not record usage");
        };
        EXPECT_TRUE(WaitUntil(kStartBoundMs, [&] {
            bool all = true;
            for (size_t i = 0; i < copies.size(); ++i) {
                copies[i]->waitForReadyRead(50);
                errors[i] += copies[i]->readAllStandardError();
                all = all && told(errors[i]);
            }
            return all;
        })) << "round " << round << ": a copy did not say whether it records";
        int recording = 0;
        for (const QByteArray& e : errors)
            recording += static_cast<int>(e.count("this copy records usage"));
        EXPECT_EQ(recording, 1) << "round " << round << ": one copy records, the others wait";
        for (size_t i = 0; i < copies.size(); ++i) {
            EXPECT_TRUE(TerminatesCleanly(*copies[i])) << "round " << round;
            errors[i] += copies[i]->readAllStandardError();
            EXPECT_FALSE(errors[i].contains("cannot use the usage database")) << "round " << round << ": "
                                                                                << errors[i].toStdString();
        }
    }
}

// The quit's save waits a short while for another program's write lock
// (TRecorder::kExitWaitMs), gives up, says what it could not save, and the program ends
// with the lock still held. Without word of the loss by four times that wait after the
// program took the signal (far more than load adds to a two-second wait) the lock is let
// go: a quit that waits as long as an ordinary write (ten seconds), or without limit,
// then gets the lock, saves, and has nothing lost to tell.
TEST(QuellixProgram, AQuitWhileAnotherProgramHoldsTheWriteLockWaitsBrieflyAndSaysWhatIsLost)
{
    constexpr int kGivenUpWithinMs = 4 * quellix::TRecorder::kExitWaitMs;
    TRunFolders folders;
    QProcess program;
    program.start(QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
    ASSERT_TRUE(program.waitForStarted(60000));
    ASSERT_TRUE(WaitUntilUp(folders));
    QByteArray started;
    ASSERT_TRUE(WaitForTicks(program, started)) << "no tick read the counters:\n" << started.toStdString();

    QProcess holder;
    holder.start(quellix::test::HelperPath(QStringLiteral("db_lock_holder")), {folders.Database()});
    ASSERT_TRUE(holder.waitForStarted(60000));
    ASSERT_TRUE(holder.waitForReadyRead(kStartBoundMs));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("locked"));
    bool released = false;
    const auto release = [&] {
        if (released)
            return;
        released = true;
        holder.write("\n");
        holder.closeWriteChannel();
        WaitForEnd(holder);
    };

    program.terminate();
    QByteArray errors;
    const bool signalled = WaitForError(program, errors, "asked to end by signal");
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    const bool toldLost = signalled && WaitForError(program, errors, "could not be saved", kGivenUpWithinMs);
    const qint64 toldAfterMs = sinceSignal.elapsed();
    // Still held while the program ends, unless it waits on for the lock.
    if (!toldLost)
        release();
    const bool ended = WaitForEnd(program);
    release();
    if (!ended) {
        program.kill();
        WaitForEnd(program, 5000);
    }
    errors += program.readAllStandardError();
    ASSERT_TRUE(signalled) << errors.toStdString();
    EXPECT_TRUE(toldLost) << "nothing told lost within " << kGivenUpWithinMs << " ms of the signal ("
                          << toldAfterMs << " ms), the lock then let go:\n"
                          << errors.toStdString();
    ASSERT_TRUE(ended) << "still running a minute after SIGTERM";
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(errors.count("could not be saved"), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains("bytes received and")) << errors.toStdString();
}

TEST(QuellixProgram, AFileBusyAtTheStartIsWaitedForAndThenUsed)
{
    TRunFolders folders;
    {
        QProcess first;
        first.start(QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
        ASSERT_TRUE(first.waitForStarted(60000));
        ASSERT_TRUE(WaitUntilUp(folders));
        EXPECT_TRUE(TerminatesCleanly(first));
    }
    // Another program writes to the file for longer than the busy time-out.
    QProcess holder;
    holder.start(quellix::test::HelperPath(QStringLiteral("db_lock_holder")),
                 {folders.Database(), QStringLiteral("immediate")});
    ASSERT_TRUE(holder.waitForStarted(60000));
    ASSERT_TRUE(holder.waitForReadyRead(kStartBoundMs));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("locked"));

    QProcess program;
    program.start(QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
    ASSERT_TRUE(program.waitForStarted(60000));
    QByteArray errors;
    EXPECT_TRUE(WaitForError(program, errors, "is busy")) << errors.toStdString();
    holder.write("\n");
    holder.closeWriteChannel();
    EXPECT_TRUE(WaitForEnd(holder));
    EXPECT_TRUE(WaitForError(program, errors, "this copy records usage")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("cannot use the usage database")) << errors.toStdString();
    EXPECT_TRUE(TerminatesCleanly(program));
}

void QuellixProgramOnALink::StartRecordingCopy(const TRunFolders& folders, std::unique_ptr<QProcess>& copy)
{
    copy = StartAnother(folders);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(WaitUntilActive(folders, Veth())) << copy->readAllStandardError().toStdString();
    QByteArray errors;
    ASSERT_TRUE(WaitForError(*copy, errors, "this copy records usage")) << errors.toStdString();
}

TEST_F(QuellixProgramOnALink, TheLastSecondBeforeAQuitIsBooked)
{
    TRunFolders folders;
    QProcess* program = Start(folders);
    ASSERT_TRUE(program);
    ASSERT_TRUE(WaitUntilActive(folders, Veth())) << program->readAllStandardError().toStdString();
    // Past the start step: its first reading taken.
    QByteArray errors;
    ASSERT_TRUE(WaitForError(*program, errors, "this copy records usage")) << errors.toStdString();
    Traffic(50);
    ASSERT_TRUE(WaitForTicks(*program, errors)) << "counted by a tick:\n" << errors.toStdString();
    // Sent right before the quit: no tick reads these before SIGTERM arrives.
    Traffic(40);
    EXPECT_TRUE(TerminatesCleanly(*program));
    const TKernelCounters after = Counters();
    ASSERT_TRUE(after.Ok);
    const TUsage total = ReadUsage(folders.Database(), Veth());
    EXPECT_EQ(total.In, after.RxBytes - before.RxBytes);
    EXPECT_EQ(total.Out, after.TxBytes - before.TxBytes);
}

TEST_F(QuellixProgramOnALink, ACopyOnTheMemoryFallbackLeavesTheRecordingToOneThatCanUseTheFile)
{
    TRunFolders folders;
    // The first copy finds a place it cannot use (a folder) and records into memory.
    ASSERT_TRUE(QDir().mkpath(folders.Database()));
    QProcess fallback;
    fallback.start(QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
    ASSERT_TRUE(fallback.waitForStarted(60000));
    QByteArray fallbackErrors;
    ASSERT_TRUE(WaitForError(fallback, fallbackErrors, "cannot be used")) << fallbackErrors.toStdString();
    // Past its start step, with its first ticks.
    ASSERT_TRUE(WaitForTicks(fallback, fallbackErrors)) << fallbackErrors.toStdString();
    // The place is freed; a second copy makes the file and must record.
    ASSERT_TRUE(QDir().rmdir(folders.Database()));
    const TKernelCounters atStart = Counters();
    QProcess* program = Start(folders);
    ASSERT_TRUE(program);
    ASSERT_TRUE(WaitUntilActive(folders, Veth())) << program->readAllStandardError().toStdString();
    QByteArray programErrors;
    ASSERT_TRUE(WaitForError(*program, programErrors, "this copy records usage")) << programErrors.toStdString();
    Traffic(30);
    ASSERT_TRUE(WaitForTicks(*program, programErrors)) << programErrors.toStdString();
    EXPECT_TRUE(TerminatesCleanly(*program));
    const TKernelCounters after = Counters();
    const TUsage total = ReadUsage(folders.Database(), Veth());
    EXPECT_EQ(total.In, after.RxBytes - atStart.RxBytes);
    EXPECT_EQ(total.Out, after.TxBytes - atStart.TxBytes);
    EXPECT_GT(total.Out, 0u);
    EXPECT_TRUE(TerminatesCleanly(fallback));
}

// The files beside the database whose names start with `prefix`.
QStringList FilesBeside(const TRunFolders& folders, const QString& prefix)
{
    return QDir(QFileInfo(folders.Database()).path())
        .entryList({QStringLiteral("Quellix.db3") + prefix + QLatin1Char('*')}, QDir::Files);
}

TEST(QuellixProgram, AFileThatIsNoDatabaseIsSetAsideAndANewOneRecordedInto)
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
    ASSERT_TRUE(process.waitForStarted(60000));
    ASSERT_TRUE(WaitUntilUp(folders));
    EXPECT_TRUE(TerminatesCleanly(process));
    const QStringList aside = FilesBeside(folders, QStringLiteral(".damaged"));
    ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    QFile kept(QFileInfo(folders.Database()).dir().filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);
    TReader reader(folders.Database());
    EXPECT_EQ(reader.Row(kSetting, QStringLiteral("TaskBar")).size(), 1u) << "the new file holds the settings";
}

TEST(QuellixProgram, ADamagedFileIsKeptUnderANewNameAndANewFileIsRecordedInto)
{
    TRunFolders folders;
    {
        QProcess first;
        first.start(QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
        ASSERT_TRUE(first.waitForStarted(60000));
        ASSERT_TRUE(WaitUntilUp(folders));
        EXPECT_TRUE(TerminatesCleanly(first));
    }
    // The table ADAPTER's root page overwritten, as a power cut on a file without
    // synced journals could leave it.
    int rootPage = 0;
    {
        TReader reader(folders.Database());
        const auto row = reader.Row("SELECT rootpage FROM sqlite_master WHERE name = ?", QStringLiteral("ADAPTER"));
        ASSERT_EQ(row.size(), 1u);
        rootPage = static_cast<int>(row[0]);
    }
    {
        QFile file(folders.Database());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(qint64(rootPage - 1) * 4096));
        ASSERT_EQ(file.write(QByteArray(4096, '\xa5')), 4096);
    }
    const QByteArray damaged = quellix::test::FileSha256(folders.Database());

    QProcess program;
    program.start(QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
    ASSERT_TRUE(program.waitForStarted(60000));
    QByteArray errors;
    EXPECT_TRUE(WaitForError(program, errors, "A backup can be restored from the usage report"))
        << errors.toStdString();
    EXPECT_TRUE(WaitForError(program, errors, "this copy records usage")) << errors.toStdString();
    ASSERT_TRUE(WaitUntilUp(folders));
    // The copy of the damaged file's rows runs on after the start: a quit before its
    // end leaves the rest to the next start (which then speaks of it).
    EXPECT_TRUE(WaitForError(program, errors, "were copied into the new file")) << errors.toStdString();
    EXPECT_TRUE(TerminatesCleanly(program));
    errors += program.readAllStandardError();
    EXPECT_FALSE(errors.contains("cannot use the usage database")) << errors.toStdString();
    const QStringList aside = FilesBeside(folders, QStringLiteral(".damaged-"));
    ASSERT_EQ(aside.size(), 1) << aside.join(' ').toStdString();
    const QString asidePath = QFileInfo(folders.Database()).path() + QLatin1Char('/') + aside[0];
    EXPECT_TRUE(errors.contains(asidePath.toUtf8())) << "the message names where the damaged file is";
    EXPECT_EQ(quellix::test::FileSha256(asidePath), damaged);
    {
        TReader reader(folders.Database());
        EXPECT_EQ(reader.Row("SELECT COUNT(*) FROM ADAPTER WHERE NAME <> ?", QString()).size(), 1u)
            << "the new file holds the schema";
    }

    // The next start uses the new file as it is, and says nothing about damage.
    QProcess again;
    again.start(QStringLiteral("/usr/bin/env"), folders.EnvArgs({}));
    ASSERT_TRUE(again.waitForStarted(60000));
    QByteArray againErrors;
    EXPECT_TRUE(WaitForError(again, againErrors, "this copy records usage")) << againErrors.toStdString();
    EXPECT_TRUE(TerminatesCleanly(again));
    againErrors += again.readAllStandardError();
    EXPECT_FALSE(againErrors.contains("damaged")) << againErrors.toStdString();
    EXPECT_EQ(FilesBeside(folders, QStringLiteral(".damaged-")), aside);
    EXPECT_EQ(quellix::test::FileSha256(asidePath), damaged);
}

TEST_F(QuellixProgramOnALink, WhatAQuitCouldNotSaveIsBookedByTheNextStartExactlyOnce)
{
    TRunFolders folders;
    QProcess* program = Start(folders);
    ASSERT_TRUE(program);
    ASSERT_TRUE(WaitUntilActive(folders, Veth())) << program->readAllStandardError().toStdString();
    // Past the start step: its first reading taken.
    QByteArray started;
    ASSERT_TRUE(WaitForError(*program, started, "this copy records usage")) << started.toStdString();
    Traffic(60);
    ASSERT_TRUE(WaitForTicks(*program, started)) << "counted by a tick:\n" << started.toStdString();

    // Another program holds the write lock past the quit's wait.
    QProcess holder;
    holder.start(quellix::test::HelperPath(QStringLiteral("db_lock_holder")), {folders.Database()});
    ASSERT_TRUE(holder.waitForStarted(60000));
    ASSERT_TRUE(holder.waitForReadyRead(kStartBoundMs));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("locked"));
    EXPECT_TRUE(TerminatesCleanly(*program));
    const QByteArray errors = program->readAllStandardError();
    holder.write("\n");
    holder.closeWriteChannel();
    EXPECT_TRUE(WaitForEnd(holder));
    EXPECT_TRUE(errors.contains("are kept in")) << errors.toStdString();
    EXPECT_EQ(FilesBeside(folders, QStringLiteral(".unsaved-")).size(), 1);
    const TKernelCounters after = Counters();
    ASSERT_TRUE(after.Ok);
    EXPECT_LT(ReadUsage(folders.Database(), Veth()).Out, after.TxBytes - before.TxBytes)
        << "the last bytes are not in the file yet";

    // Two starts: the first books the kept bytes and removes the file; the second
    // finds nothing to book.
    for (int start = 0; start < 2; ++start) {
        program = Start(folders);
        ASSERT_TRUE(program);
        QByteArray startErrors;
        EXPECT_TRUE(WaitForError(*program, startErrors, "this copy records usage")) << startErrors.toStdString();
        EXPECT_TRUE(
            WaitUntil(kStartBoundMs, [&] { return FilesBeside(folders, QStringLiteral(".unsaved-")).isEmpty(); }))
            << "start " << start;
        EXPECT_TRUE(TerminatesCleanly(*program)) << "start " << start;
        const TKernelCounters now = Counters();
        const TUsage total = ReadUsage(folders.Database(), Veth());
        EXPECT_EQ(total.In, now.RxBytes - before.RxBytes) << "start " << start;
        EXPECT_EQ(total.Out, now.TxBytes - before.TxBytes) << "start " << start;
    }
}

// About 90 s. The recording copy is killed (SIGKILL: no save, no kept file) three
// times, each time with bytes counted and not saved, bytes it never read, and bytes
// moved while no copy records; the waiting copy that takes over books them from the
// kernel's counters, so the file ends equal to the kernel. After a clean quit the
// next start books nothing of the time no copy ran.
TEST_F(QuellixProgramOnALink, ACopyTakingOverFromAKilledOneBooksWhatTheKernelCounted)
{
    TRunFolders folders;
    std::unique_ptr<QProcess> recording;
    ASSERT_NO_FATAL_FAILURE(StartRecordingCopy(folders, recording));
    // The first kill comes after a minute save, the later ones before any.
    Traffic(60);
    ASSERT_TRUE(WaitUntil(80000, [&] { return ReadUsage(folders.Database(), Veth()).Rows > 0; }))
        << recording->readAllStandardError().toStdString();

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<QProcess> waiting = StartAnother(folders);
        ASSERT_TRUE(waiting);
        ASSERT_TRUE(waiting->waitForStarted(60000));
        // Past its start: it waits for the election.
        QByteArray errors;
        ASSERT_TRUE(WaitForError(*waiting, errors, "this copy does not record usage now")) << errors.toStdString();
        Traffic(40);
        // Counted by a tick of the recording copy, not saved.
        QByteArray recordingErrors;
        ASSERT_TRUE(WaitForTicks(*recording, recordingErrors)) << recordingErrors.toStdString();
        Traffic(30);        // not read by it before the kill
        const TKernelCounters atKill = Counters();
        ASSERT_EQ(::kill(static_cast<pid_t>(recording->processId()), SIGKILL), 0);
        ASSERT_TRUE(WaitForEnd(*recording));
        Traffic(20);  // as the other copy takes over
        EXPECT_TRUE(WaitForError(*waiting, errors, "this copy records usage")) << errors.toStdString();
        EXPECT_TRUE(WaitForError(*waiting, errors, "booked from the kernel's counters")) << errors.toStdString();
        // The take-over books up to the first reading it counts from; on a busy machine
        // that reading can be older than the kill, and what came after it is the new
        // copy's own count, booked by its first minute save.
        TUsage booked;
        EXPECT_TRUE(WaitUntil(75000, [&] {
            booked = ReadUsage(folders.Database(), Veth());
            return booked.In >= atKill.RxBytes - before.RxBytes && booked.Out >= atKill.TxBytes - before.TxBytes;
        }));
        printf("round %d: at the kill the kernel had %llu bytes in, %llu out since the start; booked after the "
               "take-over %llu in, %llu out\n",
               round, static_cast<unsigned long long>(atKill.RxBytes - before.RxBytes),
               static_cast<unsigned long long>(atKill.TxBytes - before.TxBytes),
               static_cast<unsigned long long>(booked.In), static_cast<unsigned long long>(booked.Out));
        EXPECT_GE(booked.In, atKill.RxBytes - before.RxBytes);
        EXPECT_GE(booked.Out, atKill.TxBytes - before.TxBytes);
        recording = std::move(waiting);
    }
    Traffic(10);
    QByteArray recordingErrors;
    ASSERT_TRUE(WaitForTicks(*recording, recordingErrors)) << recordingErrors.toStdString();
    EXPECT_TRUE(TerminatesCleanly(*recording));
    const TKernelCounters after = Counters();
    ASSERT_TRUE(after.Ok);
    const TUsage total = ReadUsage(folders.Database(), Veth());
    EXPECT_EQ(total.In, after.RxBytes - before.RxBytes);
    EXPECT_EQ(total.Out, after.TxBytes - before.TxBytes);

    // Moved while no copy runs after a clean quit: nobody's.
    Traffic(15);
    std::unique_ptr<QProcess> next = StartAnother(folders);
    ASSERT_TRUE(next);
    QByteArray errors;
    EXPECT_TRUE(WaitForError(*next, errors, "this copy records usage")) << errors.toStdString();
    EXPECT_TRUE(WaitForTicks(*next, errors)) << errors.toStdString();
    EXPECT_TRUE(TerminatesCleanly(*next));
    errors += next->readAllStandardError();
    EXPECT_FALSE(errors.contains("booked from the kernel's counters")) << errors.toStdString();
    const TUsage again = ReadUsage(folders.Database(), Veth());
    EXPECT_EQ(again.In, total.In);
    EXPECT_EQ(again.Out, total.Out);
}

// The recording copy is killed while another waits, and the take-over is held back
// five seconds: the test takes the election's lock file itself at the kill (the
// waiting copy stopped for that moment, so that the test comes first) and holds it
// while datagrams cross the link. Then, once more, with another program holding the
// database's write lock as the take-over comes, until the take-over's first booking
// has given up waiting for it (as another copy's start, reading the whole file, can
// keep it longer than a write waits on a busy machine). Each time the copy that takes
// over books what the killed one counted and did not save and what moved while no
// copy recorded: the file ends equal to the kernel's counters, byte for byte.
TEST_F(QuellixProgramOnALink, ATakeOverHeldBackLosesNothing)
{
    const struct {
        const char* what;
        bool busy;
    } cases[] = {
        {"held back five seconds", false},
        {"held back, then the file busy", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (&c != cases) {
            ASSERT_NO_FATAL_FAILURE(NewRun());
        }
        TRunFolders folders;
        std::unique_ptr<QProcess> recording;
        ASSERT_NO_FATAL_FAILURE(StartRecordingCopy(folders, recording));
        std::unique_ptr<QProcess> waiting = StartAnother(folders);
        ASSERT_TRUE(waiting);
        QByteArray errors;
        ASSERT_TRUE(WaitForError(*waiting, errors, "this copy does not record usage now")) << errors.toStdString();
        Traffic(40);
        // Counted by a tick of the recording copy, not saved.
        QByteArray recordingErrors;
        ASSERT_TRUE(WaitForTicks(*recording, recordingErrors)) << recordingErrors.toStdString();
        Traffic(30);

        const QString lockPath =
            folders.Path("data") + QStringLiteral("/Marvendolix/Quellix/TMultiSyncQuellix.lock");
        const pid_t waitingPid = static_cast<pid_t>(waiting->processId());
        ASSERT_EQ(::kill(waitingPid, SIGSTOP), 0);
        ASSERT_EQ(::kill(static_cast<pid_t>(recording->processId()), SIGKILL), 0);
        ASSERT_TRUE(WaitForEnd(*recording));
        const int lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CLOEXEC);
        const bool held = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        ASSERT_EQ(::kill(waitingPid, SIGCONT), 0);
        ASSERT_TRUE(held) << "the election's lock was not free after the kill: " << lockPath.toStdString();
        QProcess holder;
        if (c.busy) {
            holder.start(quellix::test::HelperPath(QStringLiteral("db_lock_holder")),
                         {folders.Database(), QStringLiteral("immediate")});
            ASSERT_TRUE(holder.waitForStarted(kStartBoundMs));
            ASSERT_TRUE(holder.waitForReadyRead(kStartBoundMs));
            ASSERT_EQ(holder.readLine().trimmed(), QByteArray("locked"));
        }
        // Five seconds without a recording copy, traffic flowing.
        for (int second = 0; second < 5; ++second) {
            Traffic(20);
            QThread::msleep(1000);
        }
        waiting->waitForReadyRead(100);
        errors += waiting->readAllStandardError();
        EXPECT_FALSE(errors.contains("this copy records usage")) << errors.toStdString();
        ::close(lock);
        if (c.busy) {
            EXPECT_TRUE(WaitForError(*waiting, errors, "booking the first reading of the counters failed", 60000))
                << errors.toStdString();
            Traffic(25);
            holder.write("\n");
            holder.closeWriteChannel();
            EXPECT_TRUE(WaitForEnd(holder));
        }
        EXPECT_TRUE(WaitForError(*waiting, errors, "this copy records usage")) << errors.toStdString();
        EXPECT_TRUE(WaitForError(*waiting, errors, "booked from the kernel's counters", 60000))
            << errors.toStdString();
        Traffic(10);
        // Counted by a tick of the copy that took over.
        ASSERT_TRUE(WaitForTicks(*waiting, errors)) << errors.toStdString();
        EXPECT_TRUE(TerminatesCleanly(*waiting));
        const TKernelCounters after = Counters();
        ASSERT_TRUE(after.Ok);
        const TUsage total = ReadUsage(folders.Database(), Veth());
        EXPECT_EQ(total.In, after.RxBytes - before.RxBytes);
        EXPECT_EQ(total.Out, after.TxBytes - before.TxBytes);
    }
}

TEST(QuellixProgram, UnderNohupAHangUpDoesNotEndTheProgram)
{
    TRunFolders folders;
    QProcess program;
    // nohup ignores SIGHUP and then runs env, which runs the program.
    program.start(QStringLiteral("/usr/bin/nohup"), QStringList{QStringLiteral("/usr/bin/env")} + folders.EnvArgs({}));
    ASSERT_TRUE(program.waitForStarted(60000));
    ASSERT_TRUE(WaitUntilUp(folders));
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGHUP), 0);
    EXPECT_FALSE(WaitForEnd(program, 1500)) << "ended by the hang-up";
    EXPECT_TRUE(TerminatesCleanly(program));
}

}  // namespace
