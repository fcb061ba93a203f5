// The traffic notification rule with the clock fixed: thresholds in 64 bits, the
// rule as a table of condition, comparison and bytes (exactly at the threshold
// nothing fires), "less than" before and after its window, the hours filter, the
// order of the actions, a sound file played and never run, programs started from an
// argument vector, nothing started as root, a failing run reported once and the rule
// rearmed after every firing.
#include "core/notify.h"

#include "core/settings.h"
#include "general/date_time.h"
#include "general/email.h"
#include "general/lang.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

using namespace quellix;

namespace {

constexpr uint64_t kKiB = 1024;

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Lang().SetLanguage(QStringLiteral("English"));
        SetClockFixed(QDateTime(QDate(2024, 5, 15), QTime(14, 20, 0)));
        rule_.Enabled = true;
        rule_.SizeValue = 1;  // 1 KB
        rule_.SizeUnit = 0;
        rule_.TimeValue = 10;
        rule_.TimeUnit = 0;
        rule_.Hours = hsIgnoreHour;
        handler_ = std::make_unique<TNotifyHandler>();
        handler_->ReadRule = [this] { return rule_; };
        handler_->CurrentHourStatus = [this] { return hour_; };
        handler_->KiloBase = [] { return kKiB; };
        handler_->IsAdmin = [this] { return admin_; };
        handler_->PlaySound = [this](const QString& file) {
            log_ << QStringLiteral("play ") + file;
            return playWorks_;
        };
        handler_->StartProgram = [this](const QString& program, const QStringList& args) {
            log_ << QStringLiteral("start ") + program + QLatin1Char('|') + args.join(QLatin1Char('|'));
            return startWorks_;
        };
        handler_->SendEmail = [this](std::unique_ptr<TEmailMessage> msg) {
            log_ << QStringLiteral("email ") + msg->Recipients + QLatin1Char('|') + msg->Subject;
        };
        handler_->OnShowGraphs = [this](TNotifyHandler*) { log_ << QStringLiteral("graphs"); };
        handler_->OnMessage = [this](TNotifyHandler* h) { log_ << QStringLiteral("message ") + h->GetText(); };
        handler_->OnShutdown = [this](TNotifyHandler*) { log_ << QStringLiteral("shutdown"); };
        handler_->OnBeep = [this](TNotifyHandler*) { log_ << QStringLiteral("beep"); };
        handler_->OnRunFailed = [this](TNotifyHandler*, const QString& e) { log_ << QStringLiteral("failed ") + e; };
        handler_->RestartWindow();
    }
    void TearDown() override
    {
        handler_.reset();
        ResetClock();
    }

    // One second passes, then the tick.
    void Second(uint64_t in, uint64_t out)
    {
        AdvanceClock(1000);
        handler_->Tick(in, out);
    }
    int Count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& line : log_)
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    TNotifyRule rule_;
    THourStatus hour_ = hsOnPeakHour;
    bool admin_ = false;
    bool playWorks_ = true;
    bool startWorks_ = true;
    QStringList log_;
    std::unique_ptr<TNotifyHandler> handler_;
};

TEST(NotifyArithmetic, ThresholdIsSixtyFourBitAndSaturates)
{
    struct Case {
        uint32_t value;
        uint8_t unit;
        uint64_t kilo;
        uint64_t bytes;
    };
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    const Case cases[] = {
        {1, 0, 1024, 1024},
        {1, 1, 1024, 1024 * 1024},
        {1, 2, 1000, 1000000000},
        {5, 2, 1024, 5ull << 30},                       // beyond 32 bits
        {4000000000u, 2, 1024, 4000000000ull << 30},    // the largest value in GB
        {4294967295u, 2, 1024, 4294967295ull << 30},
        {0, 1, 1024, 0},
        {7, 3, 1024, 0},  // unknown unit
        {4294967295u, 2, uint64_t(1) << 20, max},       // saturates
    };
    for (const Case& c : cases)
        EXPECT_EQ(NotifyThreshold(c.value, c.unit, c.kilo), c.bytes) << c.value << " unit " << int(c.unit);
    EXPECT_EQ(NotifyWindowSeconds(30, 0), 30);
    EXPECT_EQ(NotifyWindowSeconds(30, 1), 1800);
    EXPECT_EQ(NotifyWindowSeconds(4294967295u, 2), 4294967295ll * 3600);
}

TEST(NotifyArithmetic, RuleTable)
{
    // threshold 1000; in and out counts; window over or not.
    struct Case {
        uint8_t condition;
        uint8_t comparison;
        uint64_t in;
        uint64_t out;
        bool over;
        bool fires;
    };
    const Case cases[] = {
        // more than: exactly at the threshold nothing fires
        {0, 0, 0, 1000, false, false},   {0, 0, 0, 1001, false, true},    {0, 0, 5000, 0, false, false},
        {1, 0, 1000, 0, false, false},   {1, 0, 1001, 0, false, true},    {1, 0, 0, 5000, false, false},
        {2, 0, 1001, 0, false, true},    {2, 0, 0, 1001, false, true},    {2, 0, 1000, 1000, false, false},
        {3, 0, 1001, 1001, false, true}, {3, 0, 1001, 1000, false, false}, {3, 0, 1000, 1001, false, false},
        // more than does not wait for the window
        {1, 0, 1001, 0, true, true},
        // less than: only once the window is over, exactly at the threshold nothing fires
        {0, 1, 0, 999, false, false},    {0, 1, 0, 999, true, true},      {0, 1, 0, 1000, true, false},
        {1, 1, 999, 5000, true, true},   {1, 1, 1000, 0, true, false},
        {2, 1, 999, 5000, true, true},   {2, 1, 5000, 999, true, true},   {2, 1, 1000, 1000, true, false},
        {3, 1, 999, 999, true, true},    {3, 1, 999, 1000, true, false},  {3, 1, 0, 0, false, false},
        // unknown values never fire
        {4, 0, 9999, 9999, true, false}, {1, 2, 0, 0, true, false},
        // 64-bit counts
        {1, 0, (uint64_t(1) << 40) + 1, 0, false, true},
    };
    for (const Case& c : cases) {
        TNotifyRule r;
        r.Condition = c.condition;
        r.Comparison = c.comparison;
        EXPECT_EQ(NotifyRuleFires(r, 1000, c.in, c.out, c.over), c.fires)
            << "condition " << int(c.condition) << " comparison " << int(c.comparison) << " in " << c.in
            << " out " << c.out << " over " << c.over;
    }
}

TEST(NotifyArithmetic, SoundFilesByExtensionAndCommandLines)
{
    for (const char* name : {"a.wav", "/x/B.MP3", "c.Flac", "d.midi", "e.ogg", "f.aiff"})
        EXPECT_TRUE(IsNotifySoundFile(QString::fromLatin1(name))) << name;
    for (const char* name : {"a.sh", "wav", "a.wav.sh", "a.mid", "", "/usr/bin/x"})
        EXPECT_FALSE(IsNotifySoundFile(QString::fromLatin1(name))) << name;
    EXPECT_EQ(NotifyCommandLine(QStringLiteral("/usr/bin/notify-send \"Traffic alert\" 'x;rm -rf ~'")),
              (QStringList{QStringLiteral("/usr/bin/notify-send"), QStringLiteral("Traffic alert"),
                           QStringLiteral("'x;rm"), QStringLiteral("-rf"), QStringLiteral("~'")}));
    EXPECT_TRUE(NotifyCommandLine(QStringLiteral("   ")).isEmpty());
}

TEST_F(NotifyTest, MoreThanFiresOncePerWindowAndRearms)
{
    rule_.Condition = 1;
    rule_.Actions = naBeep;
    Second(1024, 0);  // exactly the threshold
    EXPECT_EQ(Count(QStringLiteral("beep")), 0);
    Second(1, 0);
    EXPECT_EQ(Count(QStringLiteral("beep")), 1);
    // Rearmed: the window restarted at zero.
    EXPECT_EQ(handler_->Window().BytesIn, 0u);
    Second(1000, 0);
    EXPECT_EQ(Count(QStringLiteral("beep")), 1);
    Second(100, 0);
    EXPECT_EQ(Count(QStringLiteral("beep")), 2);
}

TEST_F(NotifyTest, LessThanWaitsForItsWindow)
{
    rule_.Condition = 0;
    rule_.Comparison = 1;
    rule_.Actions = naBeep;
    for (int s = 1; s <= 9; ++s)
        Second(0, 10);
    EXPECT_EQ(Count(QStringLiteral("beep")), 0) << "before the window is over";
    Second(0, 10);  // 10 s: the window is over with 100 bytes < 1 KB
    EXPECT_EQ(Count(QStringLiteral("beep")), 1);
    // A window that ends above the threshold does not fire, and starts anew.
    for (int s = 1; s <= 10; ++s)
        Second(0, 200);
    EXPECT_EQ(Count(QStringLiteral("beep")), 1);
    EXPECT_EQ(handler_->Window().BytesOut, 0u);
}

TEST_F(NotifyTest, HoursFilterNeitherCountsNorTests)
{
    rule_.Condition = 1;
    rule_.Hours = hsOffPeakHour;
    rule_.Actions = naBeep;
    hour_ = hsOnPeakHour;
    Second(5000, 0);
    EXPECT_EQ(Count(QStringLiteral("beep")), 0);
    EXPECT_EQ(handler_->Window().BytesIn, 0u);
    hour_ = hsOffPeakHour;
    Second(5000, 0);
    EXPECT_EQ(Count(QStringLiteral("beep")), 1);
    rule_.Hours = hsIgnoreHour;
    hour_ = hsOnPeakHour;
    Second(5000, 0);
    EXPECT_EQ(Count(QStringLiteral("beep")), 2);
    rule_.Enabled = false;
    Second(5000, 0);
    EXPECT_EQ(Count(QStringLiteral("beep")), 2);
}

TEST_F(NotifyTest, ActionsRunInTheirOrderAndTheTextShowsTheWindow)
{
    rule_.Condition = 2;
    rule_.Actions = naMessage | naRunFile | naShutdown | naShowGraphs | naEmail | naBeep;
    rule_.ExecFile = QStringLiteral("/usr/bin/true \"a b\"");
    rule_.SmtpAddr = QStringLiteral("me@example.invalid");
    rule_.Message = QStringLiteral("Too much");
    Second(2048, 512);
    ASSERT_EQ(log_.size(), 6) << log_.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log_.at(0), QStringLiteral("graphs"));
    EXPECT_TRUE(log_.at(1).startsWith(QStringLiteral("message Too much\r\n\r\n\u25B2")));
    EXPECT_TRUE(log_.at(1).contains(QStringLiteral("\u25BC")));
    EXPECT_EQ(log_.at(2), QStringLiteral("start /usr/bin/true|a b"));
    EXPECT_EQ(log_.at(3), QStringLiteral("shutdown"));
    EXPECT_TRUE(log_.at(4).startsWith(QStringLiteral("email me@example.invalid|[")));
    EXPECT_TRUE(log_.at(4).endsWith(QStringLiteral("] Quellix Notification")));
    EXPECT_EQ(log_.at(5), QStringLiteral("beep"));
    // No recipient, no file: those two are skipped.
    log_.clear();
    rule_.SmtpAddr.clear();
    rule_.ExecFile.clear();
    Second(2048, 0);
    EXPECT_EQ(log_.size(), 4);
}

TEST_F(NotifyTest, SoundIsPlayedNeverRun)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran"));
    // Executable, so running it would leave the marker.
    const QString sound = dir.filePath(QStringLiteral("alarm.WAV"));
    QFile f(sound);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    rule_.Condition = 1;
    rule_.Actions = naRunFile;
    rule_.ExecFile = sound;
    Second(5000, 0);
    EXPECT_EQ(log_, QStringList{QStringLiteral("play ") + sound});
    EXPECT_FALSE(QFile::exists(marker));
    // As root no player is started either; the refusal is reported.
    log_.clear();
    admin_ = true;
    Second(5000, 0);
    ASSERT_EQ(log_.size(), 1);
    EXPECT_TRUE(log_.at(0).startsWith(QStringLiteral("failed "))) << log_.at(0).toStdString();
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(NotifyTest, NothingRunsAsRootAndTheRefusalIsReportedOnce)
{
    rule_.Condition = 1;
    rule_.Actions = naRunFile | naBeep;
    rule_.ExecFile = QStringLiteral("/usr/bin/true");
    admin_ = true;
    Second(5000, 0);
    Second(5000, 0);
    Second(5000, 0);
    EXPECT_EQ(Count(QStringLiteral("start")), 0);
    EXPECT_EQ(Count(QStringLiteral("failed ")), 1);
    EXPECT_TRUE(log_.at(0).contains(QStringLiteral("root")));
    // The later action ran every time and the rule rearmed after each firing.
    EXPECT_EQ(Count(QStringLiteral("beep")), 3);
    EXPECT_EQ(handler_->Window().BytesIn, 0u);
}

TEST_F(NotifyTest, FailingRunIsReportedOnceUntilItWorksAgain)
{
    rule_.Condition = 1;
    rule_.Actions = naRunFile | naBeep;
    rule_.ExecFile = QStringLiteral("/nonexistent/program --flag");
    startWorks_ = false;
    for (int i = 0; i < 4; ++i)
        Second(5000, 0);
    EXPECT_EQ(Count(QStringLiteral("start /nonexistent/program|--flag")), 4);
    EXPECT_EQ(Count(QStringLiteral("failed ")), 1);
    EXPECT_EQ(Count(QStringLiteral("beep")), 4);
    startWorks_ = true;
    Second(5000, 0);
    startWorks_ = false;
    Second(5000, 0);
    EXPECT_EQ(Count(QStringLiteral("failed ")), 2);
}

TEST_F(NotifyTest, RealProgramGetsItsArgumentVector)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("a file; with $ spaces"));
    TNotifyHandler real;
    real.ReadRule = handler_->ReadRule;
    real.KiloBase = handler_->KiloBase;
    real.IsAdmin = [] { return false; };
    rule_.Condition = 1;
    rule_.Actions = naRunFile;
    rule_.ExecFile = QStringLiteral("/usr/bin/touch \"%1\"").arg(target);
    AdvanceClock(1000);
    real.Tick(5000, 0);
    EXPECT_TRUE(test::WaitUntil([&] { return QFile::exists(target); })) << "the command did not run";
    // Nothing else appeared (no shell split the name).
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

// The Browse button stores a bare path; a folder name with a blank must not make its
// first word the program. A planted "My" beside "My Tools" is what a split would start.
TEST_F(NotifyTest, AProgramPathWithABlankRunsThatProgramAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("My Tools")));
    const QString wrong = dir.filePath(QStringLiteral("wrong-program-ran"));
    const QString right = dir.filePath(QStringLiteral("alert-ran"));
    const auto script = [](const QString& path, const QString& marker) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + QFile::encodeName(marker) + "'\n");
        file.close();
        return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    const QString program = dir.filePath(QStringLiteral("My Tools/alert.sh"));
    ASSERT_TRUE(script(dir.filePath(QStringLiteral("My")), wrong));
    ASSERT_TRUE(script(program, right));

    // The whole text names an executable file: that file, no arguments. Anything else
    // is still a command line, and a file that cannot be run is not taken whole.
    EXPECT_EQ(NotifyCommandLine(program), QStringList{program});
    const QString notExecutable = dir.filePath(QStringLiteral("My Tools/readme.txt"));
    {
        QFile file(notExecutable);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(NotifyCommandLine(notExecutable).size(), 2);
    EXPECT_EQ(NotifyCommandLine(QStringLiteral("\"%1\" --loud").arg(program)),
              (QStringList{program, QStringLiteral("--loud")}));
    EXPECT_EQ(NotifyCommandLine(dir.filePath(QStringLiteral("My Tools"))).size(), 2);

    TNotifyHandler real;
    real.ReadRule = handler_->ReadRule;
    real.KiloBase = handler_->KiloBase;
    real.IsAdmin = [] { return false; };
    rule_.Condition = 1;
    rule_.Actions = naRunFile;
    rule_.ExecFile = program;
    AdvanceClock(1000);
    real.Tick(5000, 0);
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            QFile marker(right);
            return marker.open(QIODevice::ReadOnly) && marker.readAll().endsWith('|');
        },
        10000));
    QFile marker(right);
    ASSERT_TRUE(marker.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(marker.readAll()), program + QLatin1Char('|'));
    EXPECT_FALSE(QFile::exists(wrong));
}

}  // namespace
