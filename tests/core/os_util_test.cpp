// The Linux operating-system services: environment expansion, XDG folders,
// identity, locale, files, and the programs started for documents, sounds and the
// restart (fake programs first on PATH record their argument vectors).
#include "core/display_services.h"
#include "core/linux/os_util.h"
#include "core/os_util.h"
#include "support/fake_bus.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "support/qt_print.h"
#include "support/wait_until.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace quellix;
using quellix::test::HelperPath;

namespace {

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnv {
public:
    // Keeps the old value only if the variable was set, so the destructor can tell "was unset"
    // from "was empty" and restore either exactly.
    ScopedEnv(const char* name, std::optional<QByteArray> value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Two objects for the same name must end in reverse order of creation, or the older value is
    // overwritten by the newer one's.
    ~ScopedEnv()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object; the callers here
    // pass string literals.
    const char* m_name;
    // nullopt means the variable did not exist before, which differs from an empty value.
    std::optional<QByteArray> m_old;
};

// Records of qx_record_argv / qx_restart_probe, waiting until `count` have arrived.
QList<QJsonObject> ReadRecords(const QString& path, int count, int timeoutMs = quellix::test::kStartBoundMs)
{
    // Polls because the programs run as separate processes and write at their own pace. On a
    // time-out it returns whatever has arrived, so callers check the size before they index.
    QElapsedTimer timer;
    timer.start();
    QList<QJsonObject> records;
    for (;;) {
        // Each pass reads the whole log again; without the clear, earlier records would be counted
        // twice.
        records.clear();
        QFile file(path);
        // The log may not exist until a program first writes to it, so a failed open just counts
        // as no records yet.
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.isEmpty())
                    records << QJsonDocument::fromJson(line).object();
        if (records.size() >= count || timer.elapsed() > timeoutMs)
            return records;
        QThread::msleep(20);
    }
}

// A record without an "argv" array gives an empty list, so a bad record shows up as a wrong size
// or value in the caller.
QStringList ArgvOf(const QJsonObject& record)
{
    QStringList out;
    for (const auto& v : record.value("argv").toArray())
        out << v.toString();
    return out;
}

}  // namespace

// --- environment expansion -------------------------------------------------------

struct ExpandCase {
    const char* text;
    const char* expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExpandCase. Without it a failing case would be printed as raw bytes, not as its text.
void PrintTo(const ExpandCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class ExpandEnvironmentTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandEnvironmentTest, ExpandsDefinedNamesAndKeepsUndefinedOnes)
{
    ScopedEnv a("QX_EXP_A", QByteArray("/data/reports"));
    ScopedEnv b("QX_EXP_B", QByteArray("x y"));
    // Defined but empty: a reference to it vanishes, while one to an undefined name stays as
    // written.
    ScopedEnv empty("QX_EXP_EMPTY", QByteArray(""));
    ScopedEnv dollar("QX_EXP_DOLLAR", QByteArray("$QX_EXP_A %QX_EXP_A%"));
    // Unset explicitly, so that a variable inherited from the caller's environment cannot change
    // the expected text.
    ScopedEnv undef("QX_EXP_UNDEFINED", std::nullopt);
    TPlatformOSUtil os;
    EXPECT_EQ(os.ExpandEnvironment(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().expected));
}

// Both forms, %NAME% and $NAME, are covered. The dollar form takes the longest run of name
// characters: "$QX_EXP_Avalue" looks up QX_EXP_Avalue, not QX_EXP_A followed by "value", and stays
// because no such variable is set. A percent sign without a partner and a dollar sign without a
// name stay too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandEnvironmentTest,
    ::testing::Values(ExpandCase{"%QX_EXP_A%\\usage.csv", "/data/reports\\usage.csv"},
                      ExpandCase{"$QX_EXP_A/usage.csv", "/data/reports/usage.csv"},
                      ExpandCase{"%QX_EXP_B%-$QX_EXP_B", "x y-x y"},
                      ExpandCase{"%QX_EXP_UNDEFINED%/x/%QX_EXP_A%", "%QX_EXP_UNDEFINED%/x//data/reports"},
                      ExpandCase{"$QX_EXP_UNDEFINED/x/$QX_EXP_A", "$QX_EXP_UNDEFINED/x//data/reports"},
                      ExpandCase{"[%QX_EXP_EMPTY%][$QX_EXP_EMPTY]", "[][]"},
                      // Values are not expanded a second time.
                      ExpandCase{"%QX_EXP_DOLLAR%", "$QX_EXP_A %QX_EXP_A%"},
                      ExpandCase{"100%% sure, 50% off", "100%% sure, 50% off"},
                      ExpandCase{"cost $5 and $ alone, $", "cost $5 and $ alone, $"},
                      ExpandCase{"%QX_EXP_A", "%QX_EXP_A"},
                      ExpandCase{"", ""},
                      ExpandCase{"$QX_EXP_Avalue", "$QX_EXP_Avalue"}));

// --- folders --------------------------------------------------------------------

TEST(OSUtilFolders, DataFoldersFollowXdgAndAreCreated)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Neither "data" nor "home" exists yet, so the whole path has to be created, not just its last
    // part.
    const QString data = tmp.filePath("data/home");
    const QString config = tmp.filePath("cfg");
    // The trailing slash must be gone from the answer, or the joined paths below would hold a
    // double slash.
    ScopedEnv d("XDG_DATA_HOME", data.toLocal8Bit() + "/");
    ScopedEnv c("XDG_CONFIG_HOME", config.toLocal8Bit());
    TPlatformOSUtil os;
    EXPECT_EQ(os.GetCommonDataFolder(), data);
    EXPECT_TRUE(QFileInfo(data).isDir());
    // Group and others must have no read access. A plain mkdir under the common umask 022 would
    // leave both bits set and fail here.
    EXPECT_EQ(QFileInfo(data).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    EXPECT_EQ(os.GetUserDataFolder(), config);
    EXPECT_TRUE(QFileInfo(config).isDir());
    EXPECT_EQ(os.GetDataFolder("Marvendolix", "Quellix"), data + "/Marvendolix/Quellix");
    // An empty part is left out together with its separator.
    EXPECT_EQ(os.GetDataFolder("", "Quellix"), data + "/Quellix");
    EXPECT_EQ(os.GetDataFolder("Marvendolix", ""), data + "/Marvendolix");
    // GetDataFolder creates nothing below the base folder.
    EXPECT_FALSE(QFileInfo::exists(data + "/Marvendolix"));
}

TEST(OSUtilFolders, AFolderThatCannotBeMadeIsLoggedOnceUntilItCanBe)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A file where a folder on the way should be: every try fails alike.
    const QString blocker = tmp.filePath("blocker");
    // A path below a regular file cannot be created even by root, so the failure does not depend
    // on who runs the test, as one made with permission bits would.
    const QString data = blocker + "/share";
    // The ASSERT leaves only the lambda, not the test. The file is closed when the lambda ends.
    auto block = [&] {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    };
    block();
    ScopedEnv d("XDG_DATA_HOME", data.toLocal8Bit());
    TPlatformOSUtil os;
    quellix::test::LogCapture log;
    const QString failed = QStringLiteral("creating an XDG folder failed");
    // The path is returned although the folder could not be made; failure shows only in the log.
    for (int second = 0; second < 5; ++second)
        EXPECT_EQ(os.GetCommonDataFolder(), data);
    // Warnings and critical messages are added up, so the test fixes how often the failure is
    // logged but not at which of the two levels.
    EXPECT_EQ(log.Count(QtWarningMsg, failed) + log.Count(QtCriticalMsg, failed), 1);

    // Cleared: made at the next ask. A new failure after that is logged again, once.
    ASSERT_TRUE(QFile::remove(blocker));
    // This success is what arms the logging again; without it the next failure would count as a
    // repeat.
    EXPECT_EQ(os.GetCommonDataFolder(), data);
    EXPECT_TRUE(QFileInfo(data).isDir());
    // The blocker is now a folder that holds "share", so it must go with its contents before a
    // file can take its name.
    ASSERT_TRUE(QDir(blocker).removeRecursively());
    block();
    for (int second = 0; second < 3; ++second)
        os.GetCommonDataFolder();
    // The capture counts from its start: one message from the first five calls and one from these
    // three.
    EXPECT_EQ(log.Count(QtWarningMsg, failed) + log.Count(QtCriticalMsg, failed), 2);
}

TEST(OSUtilFolders, RelativeOrMissingXdgValuesFallBackToHome)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // HOME points into a temporary folder, so folders made by the fallback do not land in the real
    // home.
    ScopedEnv h("HOME", home.path().toLocal8Bit());
    // A relative value is treated like a missing one, not resolved against the current folder.
    ScopedEnv d("XDG_DATA_HOME", QByteArray("relative/share"));
    ScopedEnv c("XDG_CONFIG_HOME", std::nullopt);
    TPlatformOSUtil os;
    EXPECT_EQ(os.GetCommonDataFolder(), home.path() + "/.local/share");
    EXPECT_EQ(os.GetUserDataFolder(), home.path() + "/.config");
}

TEST(OSUtilFolders, FolderWritableCreatesAndRemovesItsProbe)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    TPlatformOSUtil os;
    EXPECT_TRUE(os.IsFolderWritable(tmp.path()));
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    EXPECT_FALSE(os.IsFolderWritable(tmp.filePath("missing")));
    // An empty path is refused, not taken as the current folder.
    EXPECT_FALSE(os.IsFolderWritable(QString()));
    // Root may write regardless of the permission bits, so the read-only check means something
    // only for other users.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(QFile::encodeName(tmp.path()).constData(), 0500), 0);
        EXPECT_FALSE(os.IsFolderWritable(tmp.path()));
        chmod(QFile::encodeName(tmp.path()).constData(), 0700);
    }
}

TEST(OSUtilFiles, DiskFreeFileTimesAndMemory)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    TPlatformOSUtil os;
    // Non-zero start values show that the call really fills both results.
    quint64 free = 7, total = 7;
    ASSERT_TRUE(os.GetDiskFree(tmp.path(), free, total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    quint64 f2 = 7, t2 = 9;
    EXPECT_FALSE(os.GetDiskFree(tmp.filePath("missing/x"), f2, t2));
    EXPECT_EQ(f2, 7u);  // outs untouched on failure
    EXPECT_EQ(t2, 9u);

    QFile file(tmp.filePath("f.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1234, 'x'));
    file.close();
    TDateTime created = 0, modified = 0;
    qint64 size = 0;
    ASSERT_TRUE(os.GetFileTimes(file.fileName(), created, modified, size));
    EXPECT_EQ(size, 1234);
    const TDateTime now = FromQDateTime(QDateTime::currentDateTime());
    // TDateTime counts in days, so 60.0 / 86400.0 allows one minute of difference.
    EXPECT_NEAR(modified, now, 60.0 / 86400.0);
    EXPECT_NEAR(created, now, 60.0 / 86400.0);
    TDateTime c2 = 5;
    EXPECT_FALSE(os.GetFileTimes(tmp.filePath("missing"), c2, modified, size));
    EXPECT_EQ(c2, 5);

    quint64 avail = 0, mem = 0;
    ASSERT_TRUE(os.GetMemoryStatus(avail, mem));
    EXPECT_GT(mem, 0u);
    EXPECT_LE(avail, mem);
}

// --- identity and locale --------------------------------------------------------------

TEST(OSUtilIdentity, AdminUserAndComputerName)
{
    TPlatformOSUtil os;
    EXPECT_EQ(os.IsAdmin(), geteuid() == 0);
    EXPECT_FALSE(os.GetUserName().isEmpty());
    if (geteuid() == 0) {
        EXPECT_EQ(os.GetUserName(), "root");
    }
    // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts it
    // off.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(os.GetComputerName(), QString::fromLocal8Bit(host));
}

TEST(OSUtilLocale, FirstDayOfWeekFollowsTheLocale)
{
    // A default-constructed QLocale holds the current default, which is put back at the end
    // because it applies to the whole process.
    const QLocale saved;
    TPlatformOSUtil os;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Qt numbers the days from Monday = 1 to Sunday = 7: the United States start on Sunday (7),
    // Germany on Monday (1) and Egypt on Saturday (6).
    EXPECT_EQ(os.GetFirstDayOfWeek(), 7);
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(os.GetFirstDayOfWeek(), 1);
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(os.GetFirstDayOfWeek(), 6);
    QLocale::setDefault(saved);
}

TEST(OSUtilDisplay, HeadlessAnswersWithoutAGui)
{
    // The display services are shared by the whole process, so the test sets the state it needs
    // and does not depend on which test ran before.
    SetDisplayServices(nullptr);
    TPlatformOSUtil os;
    EXPECT_EQ(os.GetSmallIconSize(), QSize(16, 16));
    EXPECT_FALSE(os.IsDarkWindowColor());
    EXPECT_FALSE(HotKeysSupported());
    auto grabber = CreateHotKeyGrabber();
    ASSERT_TRUE(grabber);
    EXPECT_FALSE(grabber->IsSupported());
    grabber->SetShortCut(0xC047);  // registers nothing, raises nothing
}

// --- the theme through the portal ---------------------------------------------------

namespace {

// A private session bus with a fake portal on it.
class PortalBus : public quellix::test::TFakeServiceBus {
public:
    bool Start(const QString& mode) { return TFakeServiceBus::Start(kSessionBus, QStringLiteral("fake_portal"), mode); }
};

std::optional<uint> ReadScheme(const QString& address)
{
    // Qt keeps connections by name. A fresh name for each call makes sure the given address is
    // opened, not an earlier test's bus reused.
    static int serial = 0;
    const QString name = QStringLiteral("qx-portal-test-%1").arg(++serial);
    std::optional<uint> result;
    {
        // The inner block ends the life of this handle before disconnectFromBus, so no reference
        // keeps the connection open.
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        result = TPlatformOSUtil::ReadPortalColorScheme(bus, TPlatformOSUtil::kPortalTimeoutMs);
    }
    QDBusConnection::disconnectFromBus(name);
    return result;
}

// Changes only the window background to a dark grey; the other colours still come from the base
// class.
class DarkWindowServices : public TDisplayServices {
public:
    TColor SysColor(int index) override
    {
        return index == SysColorIndex(clWindow) ? RGBColor(30, 30, 30) : TDisplayServices::SysColor(index);
    }
};

}  // namespace

TEST(OSUtilTheme, PortalAnswersDarkLightAndNoPreference)
{
    // Each mode gets its own bus. The reply 0 must come back as a value, since "no preference" is
    // an answer and differs from nullopt.
    for (const auto& [mode, expected] : std::vector<std::pair<QString, uint>>{{"1", 1u}, {"2", 2u}, {"0", 0u}}) {
        PortalBus bus;
        ASSERT_TRUE(bus.Start(mode)) << bus.Error().toStdString();
        EXPECT_EQ(ReadScheme(bus.Address()), std::optional<uint>(expected)) << mode.toStdString();
    }
}

TEST(OSUtilTheme, SilentOrOddPortalGivesNoAnswerWithinTheTimeOut)
{
    PortalBus silent;
    ASSERT_TRUE(silent.Start("silent")) << silent.Error().toStdString();
    // Started after the bus is up, so only the query is measured.
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(ReadScheme(silent.Address()), std::nullopt);
    EXPECT_LT(timer.elapsed(), 5000);  // the short time-out, not D-Bus's 25 s

    // This odd reply must also end as nullopt, not as 0, which would be a valid answer.
    PortalBus text;
    ASSERT_TRUE(text.Start("text")) << text.Error().toStdString();
    EXPECT_EQ(ReadScheme(text.Address()), std::nullopt);
}

TEST(OSUtilTheme, WithoutAPortalTheWindowColourDecides)
{
    // The test environment disables the session bus.
    SetDisplayServices(nullptr);
    TPlatformOSUtil os;
    EXPECT_FALSE(os.IsDarkTheme());
    // Only the window colour changes between the two IsDarkTheme checks, so the switch from false
    // to true must come from it.
    SetDisplayServices(std::make_unique<DarkWindowServices>());
    EXPECT_TRUE(os.IsDarkWindowColor());
    EXPECT_TRUE(os.IsDarkTheme());
    // Removes the override, which would otherwise colour the answers in later tests.
    SetDisplayServices(nullptr);
}

// --- programs started: opener, sound player, restart -------------------------------

namespace {

// A folder of fake programs (links to qx_record_argv) that is the whole PATH while
// the fixture lives, and the log they write to.
class FakePrograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir(m_dir.path()).mkdir("bin");
        // emplace builds the object in place. Assigning a temporary would restore the old PATH as
        // soon as that temporary was destroyed.
        m_path.emplace("PATH", QFile::encodeName(m_dir.filePath("bin")));
        m_log.emplace("QX_ARGV_LOG", QFile::encodeName(LogPath()));
    }
    void TearDown() override
    {
        m_log.reset();
        m_path.reset();
    }
    void AddProgram(const QString& name)
    {
        // A link, not a copy, so one helper can stand under many names; argv[0] in its record
        // tells which name was started.
        ASSERT_TRUE(QFile::link(HelperPath("record_argv"), m_dir.filePath("bin/" + name)));
    }
    QString LogPath() const { return m_dir.filePath("argv.log"); }
    // Creates an empty file and returns its full path. It uses EXPECT because ASSERT cannot be
    // used in a function that returns a value.
    QString File(const QString& name)
    {
        QFile f(m_dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return f.fileName();
    }

    // Declared before the two variables, so it is destroyed after them and neither is left
    // pointing into a deleted folder.
    QTemporaryDir m_dir;
    std::optional<ScopedEnv> m_path;
    std::optional<ScopedEnv> m_log;
};

}  // namespace

TEST_F(FakePrograms, OpenDocumentHandsTheTextToXdgOpenAsOneArgument)
{
    AddProgram("xdg-open");
    TPlatformOSUtil os;
    // Quotes, semicolon, pipe and command substitutions would be split or executed if a shell
    // stood between; the name has to arrive unchanged as one argument.
    const QString tricky = File("it's a \"report\"; touch pwned $(id) `id` | x.html");
    const QStringList docs{tricky, "https://example.invalid/a?b=1&c=2", "-n.txt"};
    for (const QString& doc : docs)
        ASSERT_TRUE(os.OpenDocument(doc));
    const auto records = ReadRecords(LogPath(), docs.size());
    ASSERT_EQ(records.size(), docs.size());
    QStringList seen;
    for (const auto& r : records) {
        const QStringList argv = ArgvOf(r);
        // Must be an ASSERT, since the next lines index both entries.
        ASSERT_EQ(argv.size(), 2);
        EXPECT_EQ(argv[0], m_dir.filePath("bin/xdg-open"));
        seen << argv[1];
    }
    // Detached starts may finish in any order.
    EXPECT_TRUE(seen.contains(tricky));
    EXPECT_TRUE(seen.contains("https://example.invalid/a?b=1&c=2"));
    EXPECT_TRUE(seen.contains("./-n.txt"));  // never read as an option
    // A relative name, so this looks in the test's own working directory.
    EXPECT_FALSE(QFileInfo::exists("pwned"));
    EXPECT_FALSE(os.OpenDocument(QString()));
}

TEST_F(FakePrograms, OpenDocumentWithoutAnOpenerFails)
{
    TPlatformOSUtil os;
    // The file exists and "bin" is empty, so the missing opener is the only reason left to fail.
    EXPECT_FALSE(os.OpenDocument(File("a.txt")));
}

struct PlayerCase {
    QStringList present;
    QString expected;  // empty: nothing plays
};

// "First" refers to a fixed preference, not to the order in which the links are made: aplay is
// linked first in the second and third case, yet loses to pw-play and paplay. With all three
// present paplay wins.
TEST_F(FakePrograms, PlaySoundFileUsesTheFirstPlayerPresent)
{
    const std::vector<PlayerCase> cases{
        {{"aplay"}, "aplay"},
        {{"aplay", "pw-play"}, "pw-play"},
        {{"aplay", "paplay", "pw-play"}, "paplay"},
        {{}, ""},
    };
    const QString sound = File("ding dong; $(id).wav");
    for (const auto& c : cases) {
        // Starts each case with an empty "bin" and no log; a player left from the case before
        // could win, and an old record would satisfy the wait below.
        QDir(m_dir.filePath("bin")).removeRecursively();
        QDir(m_dir.path()).mkdir("bin");
        QFile::remove(LogPath());
        for (const QString& p : c.present)
            AddProgram(p);
        TPlatformOSUtil os;
        const bool played = os.PlaySoundFile(sound);
        EXPECT_EQ(played, !c.expected.isEmpty()) << c.present.join(',').toStdString();
        if (!played)
            continue;
        const auto records = ReadRecords(LogPath(), 1);
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(ArgvOf(records[0]), QStringList({m_dir.filePath("bin/" + c.expected), sound}));
    }
}

TEST_F(FakePrograms, PlaySoundFileRefusesAMissingFileAndGuardsLeadingDashes)
{
    AddProgram("paplay");
    TPlatformOSUtil os;
    EXPECT_FALSE(os.PlaySoundFile(m_dir.filePath("missing.wav")));
    EXPECT_FALSE(os.PlaySoundFile(QString()));
    File("-v.wav");
    const QString saved = QDir::currentPath();
    // The name is relative, so it is found only while the current folder is the one that holds the
    // file. The old folder is restored because it applies to the whole process.
    QDir::setCurrent(m_dir.path());
    EXPECT_TRUE(os.PlaySoundFile("-v.wav"));
    QDir::setCurrent(saved);
    const auto records = ReadRecords(LogPath(), 1);
    ASSERT_EQ(records.size(), 1);
    // value(1) gives an empty string for a short list, so a missing argument fails the comparison
    // and does not index out of range.
    EXPECT_EQ(ArgvOf(records[0]).value(1), "./-v.wav");
}

TEST(OSUtilRestart, ArgumentsDropEveryRestartSwitch)
{
    EXPECT_EQ(RestartArguments({}), QStringList({"/restart"}));
    EXPECT_EQ(RestartArguments({"/auto"}), QStringList({"/restart", "/auto"}));
    // "/RESTART" and "/Restart" are dropped and a single "/restart" goes in front; the others keep
    // their order. "/restartx" and "restart" stay because only the whole switch matches.
    EXPECT_EQ(RestartArguments({"/RESTART", "a b", "/Restart", "/restartx", "restart"}),
              QStringList({"/restart", "a b", "/restartx", "restart"}));
    // Only ASCII letters compare without case: a look-alike stays.
    EXPECT_EQ(RestartArguments({QString::fromUtf8("/re\u017Ftart")}),
              QStringList({"/restart", QString::fromUtf8("/re\u017Ftart")}));
}

TEST_F(FakePrograms, RestartExecsTheProgramWithItsArgumentVector)
{
    const QString probe = HelperPath("restart_probe");
    const QStringList args{"a b", "/RESTART", "$(touch pwned)", "x;y", "/auto"};
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    process.setProcessEnvironment(env);
    // If a shell ran the "$(touch pwned)" argument, the file would appear in this folder, where
    // the last check looks.
    process.setWorkingDirectory(m_dir.path());
    process.start(probe, args);
    ASSERT_TRUE(process.waitForFinished(quellix::test::kStartBoundMs)) << "the probe did not end";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    // The first record comes from the start above, the second from the program after it has
    // restarted itself.
    const auto records = ReadRecords(LogPath(), 2);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(ArgvOf(records[0]).mid(1), args);
    // The old "/RESTART" from the middle is gone and the new switch leads; "a b" is still one
    // argument.
    EXPECT_EQ(ArgvOf(records[1]), QStringList({probe, "/restart", "a b", "$(touch pwned)", "x;y", "/auto"}));
    // The same process, replaced in place.
    EXPECT_EQ(records[0].value("pid").toInteger(), records[1].value("pid").toInteger());
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("pwned")));
}
