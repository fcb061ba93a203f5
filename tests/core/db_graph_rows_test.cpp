// The graph window's columns of the ADAPTER row on a real database file: bounds that
// were never written stay empty, and the flags and the bounds are written apart.
#include "core/db_graph_rows.h"

#include "core/db.h"
#include "support/qt_print.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quellix;

namespace {

// Gives each test its own database file in a temporary directory. TearDown frees the database
// before m_dir is destroyed, so the file is no longer in use when the directory is removed.
class DbGraphRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        SetDatabase(std::make_unique<TQuellixDB>(m_dir.filePath(QStringLiteral("usage.db3"))));
        // Stops the test with the reason if a fallback took the place of the file.
        ASSERT_FALSE(Database().IsFallback()) << Database().FallbackReason().toStdString();
    }
    void TearDown() override { FreeDatabase(); }
    static void Exec(const QString& sql)
    {
        // The lock lasts for this one statement and is released when the function returns.
        TSQLiteLock lock(Database());
        Database().Exec(sql);
    }

private:
    QTemporaryDir m_dir;
};

}  // namespace

TEST_F(DbGraphRowsTest, GraphRowKeepsNullBoundsAndWritesEachGroupAlone)
{
    // Names no graph column, so the first load below shows what a row holds before any save.
    Exec(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES ('eth0', 'LAN', 0, 1)"));
    Exec(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES ('wlan0', 'WiFi', 0, 1)"));
    TGraphRow row = LoadGraphRow(Database(), QStringLiteral("eth0"));
    EXPECT_TRUE(row.Found);
    EXPECT_FALSE(row.Left || row.Top || row.Width || row.Height);
    EXPECT_DOUBLE_EQ(row.Font, 1.0);
    EXPECT_EQ(row.Dock, 0);
    EXPECT_FALSE(LoadGraphRow(Database(), QStringLiteral("nope")).Found);

    SaveGraphFlags(Database(), QStringLiteral("eth0"), true, 2.2, 2, true);
    row = LoadGraphRow(Database(), QStringLiteral("eth0"));
    EXPECT_FALSE(row.Left.has_value());  // the flags leave the bounds alone
    EXPECT_TRUE(row.Pinned);
    EXPECT_DOUBLE_EQ(row.Font, 2.2);
    EXPECT_EQ(row.Dock, 2);
    EXPECT_TRUE(row.Locked);

    SaveGraphBounds(Database(), QStringLiteral("eth0"), -20, 30, 400, 150);
    row = LoadGraphRow(Database(), QStringLiteral("eth0"));
    // The bounds are optionals, so an empty one would fail here too; a negative left edge is kept
    // as it is.
    EXPECT_EQ(row.Left, -20);
    EXPECT_EQ(row.Top, 30);
    EXPECT_EQ(row.Width, 400);
    EXPECT_EQ(row.Height, 150);
    EXPECT_TRUE(row.Pinned);

    // wlan0 has a row but was never pinned and nope has no row, so both drop out.
    EXPECT_EQ(PinnedGraphNames(Database(), {"wlan0", "nope", "eth0"}), QStringList{"eth0"});
    // The load and save calls must have given back every lock they took.
    EXPECT_EQ(Database().LockCount(), 0);
}
