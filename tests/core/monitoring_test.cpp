// The Applications source over a collector that books what the test tells it:
// excluded applications keep live rates but add nothing, an instance that is not
// recording publishes nothing and creates its collector once it records, a collector
// that cannot be made leaves the source silent without an error, and the default
// factory gives the Applications kind this source.
#include "core/monitoring.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/multi_sync.h"
#include "core/process_track.h"
#include "general/date_time.h"
#include "support/usage_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

namespace quellix {
namespace {

struct TBooking {
    uint32_t Pid;
    QString Path;
    uint64_t In;
    uint64_t Out;
};

// Books, at each poll, what the test queued.
class TScriptedCollector : public TProcessCollector {
public:
    static inline std::vector<TBooking> Queue;
    static inline int Created = 0;
    static inline int Polls = 0;

    void Poll() override
    {
        ++Polls;
        TProcessTrackLock lock(ProcessTrack());
        for (const TBooking& b : Queue) {
            TProcessItem* process = lock.Dict().Find(b.Pid);
            if (!process) {
                auto item = std::make_unique<TProcessItem>();
                item->PID = b.Pid;
                item->ImagePath = b.Path;
                process = lock.Dict().Add(std::move(item));
            }
            auto& connection = process->Connections[1];
            if (!connection)
                connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{},
                                                               TConnectionStart::csOpened);
            connection->AddTraffic(b.In, b.Out);
        }
        Queue.clear();
    }
};

class ProcessDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetDatabase(std::make_unique<TQuellixDB>(m_dir.filePath(QStringLiteral("usage.db3"))));
        TScriptedCollector::Queue.clear();
        TScriptedCollector::Created = 0;
        TScriptedCollector::Polls = 0;
        TProcessCollector::SetPlatformFactory([] {
            ++TScriptedCollector::Created;
            return std::make_unique<TScriptedCollector>();
        });
    }
    void TearDown() override
    {
        TProcessCollector::SetPlatformFactory({});
        FreeProcessTrack();
        FreeDatabase();
    }
    QTemporaryDir m_dir;
};

TEST_F(ProcessDeviceTest, SumsTheApplicationsThatAreNotExcluded)
{
    test::AddProcess(Database(), QStringLiteral("/usr/bin/excluded"), QStringLiteral("excluded"),
                     QStringLiteral("excluded"), true);
    TProcessDevice device([] { return true; });
    TScriptedCollector::Queue = {{10, "/usr/bin/a", 100, 200}, {11, "/usr/bin/excluded", 5000, 6000}};
    device.Poll();
    EXPECT_EQ(device.InOctets.load(), 100u);
    EXPECT_EQ(device.OutOctets.load(), 200u);
    TScriptedCollector::Queue = {{10, "/usr/bin/a", 1, 2}};
    device.Poll();
    EXPECT_EQ(device.TotalIn(), 101u);
    EXPECT_EQ(device.TotalOut(), 202u);
    // The excluded application's seconds were closed all the same: its rates are live.
    TProcessTrackLock lock(ProcessTrack());
    const TProcessItem* excluded = lock.Dict().Find(11);
    ASSERT_TRUE(excluded);
    EXPECT_TRUE(excluded->Excluded);
    EXPECT_GT(excluded->Connections.begin()->second->RateIn.Count, 0);
}

TEST_F(ProcessDeviceTest, NotRecordingPublishesNothingAndCreatesTheCollectorOnceWhenRecording)
{
    std::atomic<bool> primary{false};
    TProcessDevice device([&] { return primary.load(); });
    EXPECT_EQ(TScriptedCollector::Created, 0);
    TScriptedCollector::Queue = {{10, "/usr/bin/a", 100, 200}};
    device.Poll();
    EXPECT_EQ(device.InOctets.load(), 0u);
    EXPECT_EQ(TScriptedCollector::Polls, 0);
    primary = true;
    device.Poll();
    device.Poll();
    EXPECT_EQ(TScriptedCollector::Created, 1);
    EXPECT_EQ(device.InOctets.load(), 100u);
}

TEST_F(ProcessDeviceTest, ACollectorThatCannotBeMadeLeavesTheSourceSilentWithoutError)
{
    TProcessCollector::SetPlatformFactory([]() -> std::unique_ptr<TProcessCollector> {
        throw std::runtime_error("no helper");
    });
    TProcessDevice device([] { return true; });
    EXPECT_FALSE(device.HasCollector());
    device.SetConfig(ApplicationsAdapterName());
    EXPECT_NO_THROW(device.Poll());
    EXPECT_EQ(device.InOctets.load(), 0u);
    EXPECT_EQ(device.GetConfig(), ApplicationsAdapterName());
}

TEST_F(ProcessDeviceTest, ResetEmptiesTheTableButKeepsTheRunningTotals)
{
    TProcessDevice device([] { return true; });
    TScriptedCollector::Queue = {{10, "/usr/bin/a", 100, 200}};
    device.Poll();
    device.Reset();
    EXPECT_EQ(device.InOctets.load(), 0u);
    {
        TProcessTrackLock lock(ProcessTrack());
        EXPECT_EQ(lock.Dict().Count(), 0);
    }
    device.Poll();
    EXPECT_EQ(device.InOctets.load(), 100u) << "the next poll publishes the running total again";
}

TEST(RemoteDeviceFactoryTest, TheApplicationsKindGetsTheApplicationsSource)
{
    // The source asks the recording-instance election, which keeps its lock file in
    // the data folder: a folder of this test's own.
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    SetRemoteDeviceFactory({});
    TProcessCollector::SetPlatformFactory([]() -> std::unique_ptr<TProcessCollector> { return nullptr; });
    auto device = CreateRemoteDevice(akApplications);
    EXPECT_NE(dynamic_cast<TProcessDevice*>(device.get()), nullptr);
    EXPECT_EQ(CreateRemoteDevice(akSnmpRouter), nullptr);
    device.reset();
    FreeMultiSync();
    TProcessCollector::SetPlatformFactory({});
    FreeProcessTrack();
    if (oldData.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}

}  // namespace
}  // namespace quellix
