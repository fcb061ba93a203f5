// Power actions against a fake logind on a private bus: each mode asks for its own
// method, never interactively; a refusal and an absent bus come back as errors.
#include "core/power.h"

#include "support/login1_bus.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quellix {
namespace {

using test::Login1Bus;

TEST(PowerTest, EachModeAsksLogindForItsMethod)
{
    Login1Bus bus;
    ASSERT_TRUE(bus.Start(QStringLiteral("accept"))) << bus.Error().toStdString();
    struct Case {
        uint8_t mode;
        const char* request;
    };
    // Sleep suspends; only Hibernate hibernates.
    const Case cases[] = {{smPowerOff, "PowerOff false"},
                          {smHibernate, "Hibernate false"},
                          {smSleep, "Suspend false"},
                          {smRestart, "Reboot false"}};
    const auto power = TPowerControl::CreatePlatform();  // the system bus, as the program finds it
    for (const Case& c : cases) {
        QString error;
        EXPECT_TRUE(power->Shutdown(c.mode, error)) << error.toStdString();
        EXPECT_EQ(bus.Requests(), QStringList{QString::fromLatin1(c.request)}) << int(c.mode);
    }
}

TEST(PowerTest, RefusalIsReported)
{
    Login1Bus bus;
    ASSERT_TRUE(bus.Start(QStringLiteral("refuse"))) << bus.Error().toStdString();
    QString error;
    EXPECT_FALSE(TPowerControl::CreatePlatform()->Shutdown(smRestart, error));
    EXPECT_EQ(error, QStringLiteral("Access denied by the test"));
    EXPECT_EQ(bus.Requests(), QStringList{QStringLiteral("Reboot false")});
}

TEST(PowerTest, UnknownModeAndMissingBusFail)
{
    Login1Bus bus;
    ASSERT_TRUE(bus.Start(QStringLiteral("accept"))) << bus.Error().toStdString();
    QString error;
    EXPECT_FALSE(TPowerControl::CreatePlatform()->Shutdown(4, error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(bus.Requests(), QStringList{});

    QTemporaryDir dir;
    error.clear();
    const QString nowhere = QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus"));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", nowhere.toLocal8Bit());
    EXPECT_FALSE(TPowerControl::CreatePlatform()->Shutdown(smPowerOff, error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace quellix
