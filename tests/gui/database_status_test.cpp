// The database's state in the user's words, from real files: one in use, one
// another connection holds, one that cannot be used, a held one once freed, and a
// damaged one set aside for a new file.
#include "gui/database_status.h"

#include "core/db.h"
#include "general/date_time.h"
#include "support/copy_gate.h"
#include "support/qt_print.h"
#include "support/sqlite_helpers.h"
#include "support/window_shots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <optional>

using namespace quellix;
using quellix::test::TCopyGate;
using quellix::test::TPlainDB;

namespace {

// Each test puts a real file into one state, opens it as a TQuellixDB and checks the text
// DatabaseStatusText gives for that object. Damaged files come from MakeDamagedFile, and some
// texts are also pictured through ShotStatusBox. The tests that set a file aside open it a second
// time, to see that the news is told once or that a stopped copy is finished. The copy's hook,
// batch size and lock wait are static settings of TQuellixDB, so guards reset them however a test
// ends. Those guards are declared before the databases and so outlive them.
class DatabaseStatusTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Runs after a failed ASSERT too, so the tick count one test fixes does not carry over into
    // the next.
    void TearDown() override { SetTickCountFixed(0); }
    QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    QTemporaryDir dir;
};

TEST_F(DatabaseStatusTest, AFileInUseHasNoText)
{
    TQuellixDB db(Path("Quellix.db3"));
    ASSERT_FALSE(db.IsFallback());
    EXPECT_TRUE(DatabaseStatusText(db).isEmpty());
}

TEST_F(DatabaseStatusTest, AnUnusableFileNamesItselfAndTheReason)
{
    const QString file = Path("garbage.db3");
    {
        // The inner scope closes the file, which writes out its buffer, before the database opens
        // it.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // SQLite expects a fixed text at the start of a database file; 4096 times 'x' does not
        // have it.
        out.write(QByteArray(4096, 'x'));
    }
    TQuellixDB db(file);
    ASSERT_TRUE(db.IsFallback());
    const QString text = DatabaseStatusText(db);
    EXPECT_TRUE(text.contains(QStringLiteral("cannot be used"))) << text.toStdString();
    EXPECT_TRUE(text.contains(file)) << text.toStdString();
    EXPECT_TRUE(text.contains(db.FallbackReason())) << text.toStdString();
    // QString::contains is true for an empty string, so the check above proves something only
    // together with this one.
    EXPECT_FALSE(db.FallbackReason().isEmpty());
}

TEST_F(DatabaseStatusTest, ABusyFileSaysRecordingWaitsUntilItIsFree)
{
    const QString file = Path("Quellix.db3");
    TPlainDB other(file);
    // A plain BEGIN takes no lock until a statement needs one; EXCLUSIVE takes it at once, before
    // the database under test tries to open the file.
    other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
    // Fixed before the open, so that the retry below can be placed at an exact distance from it.
    SetTickCountFixed(1000000);
    TQuellixDB db(file, /*busyTimeoutMs=*/50);
    ASSERT_TRUE(db.IsWaiting());
    const QString text = DatabaseStatusText(db);
    EXPECT_TRUE(text.contains(QStringLiteral("in use by another program"))) << text.toStdString();
    EXPECT_TRUE(text.contains(file)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("database is locked"))) << text.toStdString();

    other.Exec(QStringLiteral("COMMIT"));
    // Moves the clock by exactly the retry interval, from 1000000 to 1000000 + kRetryOpenMs,
    // without a real wait. The COMMIT has to come first, or the retry would meet the lock again.
    SetTickCountFixed(1000000 + TQuellixDB::kRetryOpenMs);
    ASSERT_TRUE(db.RetryOpen());
    EXPECT_TRUE(DatabaseStatusText(db).isEmpty());
}

// A file with an hour of usage on each of days, its header then overwritten:
// SQLite no longer sees a database in it.
void MakeDamagedFile(const QString& file, const QStringList& days)
{
    {
        // The scope closes this connection before the header is overwritten. The lock is declared
        // after the database and so is released before it closes.
        TQuellixDB db(file);
        TSQLiteLock lock(db);
        // The usage rows below refer to both of these by id 1, so they have to be the first rows
        // of their tables.
        db.Exec(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES ('eth0', 'eth0', 0, 1);"
                               "INSERT INTO USER (NAME) VALUES ('alice')"));
        // Row i gets hour 3 + i: three days give the hours 3, 4 and 5. A list of more than 21 days
        // would run past hour 23.
        for (int i = 0; i < days.size(); ++i)
            db.Exec(QStringLiteral("INSERT INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES "
                                   "(1, 1, '%1', %2, 10, 20)")
                        .arg(days[i])
                        .arg(3 + i));
    }
    // A failed ASSERT here leaves only this helper, which is why the callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(quellix::test::DamageHeader(file));
}

// The box the start shows a status text in, as the program's services make it,
// pictured light and dark as name-light and name-dark.
void ShotStatusBox(const QString& text, const QString& name)
{
    for (const bool dark : {false, true}) {
        // Made before the box and destroyed after it, so the box has the one look for its whole
        // life.
        test::ScopedLook look(dark);
        QMessageBox box;
        box.setWindowTitle(QStringLiteral("Quellix"));
        box.setText(text);
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        // show() returns at once, where exec() would wait for a click; the events are then
        // processed so that the box is laid out before it is pictured.
        box.show();
        QApplication::processEvents();
        const QImage image = test::Shot(box, name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
        EXPECT_GT(image.width(), 200);
    }
}

}  // namespace

TEST_F(DatabaseStatusTest, ADamagedFileSetAsideSaysWhereItIsHowManyDaysWereKeptAndThatABackupCanBeRestored)
{
    const QString file = Path("Quellix.db3");
    // The days run from the 1st to the 7th, but only three of them have a row, so the text has to
    // say 3 and not 7.
    ASSERT_NO_FATAL_FAILURE(MakeDamagedFile(file, {QStringLiteral("2024-05-01"), QStringLiteral("2024-05-02"),
                                                   QStringLiteral("2024-05-07")}));
    // No TOpenCheck is given, and the test expects the final day count straight after the
    // constructor, without awaiting the copy.
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
    ASSERT_FALSE(db.IsFallback()) << db.FallbackReason().toStdString();
    ASSERT_FALSE(db.SetAsideFileName().isEmpty());
    const QString text = DatabaseStatusText(db);
    EXPECT_TRUE(text.contains(db.SetAsideFileName())) << text.toStdString();
    EXPECT_TRUE(text.contains(file + QStringLiteral(" was damaged"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("3 days of usage that could still be read"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("A backup can be restored from the usage report"))) << text.toStdString();
    // Told at the start that set it aside; the next start has nothing to say.
    TQuellixDB again(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
    EXPECT_TRUE(DatabaseStatusText(again).isEmpty());
}

TEST_F(DatabaseStatusTest, WhileTheOldRowsAreCopiedTheTextSaysTheyAreBeingBroughtBack)
{
    const QString file = Path("Quellix.db3");
    ASSERT_NO_FATAL_FAILURE(MakeDamagedFile(file, {QStringLiteral("2024-05-01"), QStringLiteral("2024-05-02")}));
    // The copy is held before its first transaction until the text was looked at.
    std::promise<void> looked;
    // The hook has to be copyable and may be called for several batches, which a plain future does
    // not allow. Once the promise is set, later waits return at once.
    std::shared_future<void> lookedFuture = looked.get_future().share();
    // Set before the database is made, because the copy starts with its opening.
    TQuellixDB::SetCopyBatchHook([lookedFuture] { lookedFuture.wait(); });
    struct THookGuard {
        ~THookGuard() { TQuellixDB::SetCopyBatchHook({}); }
    } hookGuard;
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
    ASSERT_FALSE(db.SetAsideFileName().isEmpty());
    ASSERT_TRUE(db.CopyingRows());
    const QString text = DatabaseStatusText(db);
    EXPECT_TRUE(text.contains(QStringLiteral("is being brought back into the new file meanwhile")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(db.SetAsideFileName())) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("usage is now recorded into a new file"))) << text.toStdString();
    ShotStatusBox(text, QStringLiteral("database_status_copying"));
    // Has to come before the wait for the copy, which cannot go on while the hook holds it.
    looked.set_value();
    EXPECT_TRUE(db.AwaitCopiedRows(test::kCopyAwaitMs));
    // The text is made anew from the same object: it spoke of rows being brought back before, and
    // now gives the final count of 2 days.
    EXPECT_TRUE(DatabaseStatusText(db).contains(QStringLiteral("2 days of usage that could still be read")))
        << DatabaseStatusText(db).toStdString();
}

TEST_F(DatabaseStatusTest, ACopyWhoseDamagedFileIsGoneSaysOnceThatTheRestCannotBeCopied)
{
    const QString file = Path("Quellix.db3");
    // Only the path is made; no file is ever created there, which is the case under test.
    const QString gone = Path("Quellix-damaged-2024-05-01.db3");
    {
        // What a run cut off in the middle of a copy leaves in the new file.
        TQuellixDB db(file);
        TSQLiteLock lock(db);
        // The \t are real tabs by the time SQLite sees them, so the value is three fields, the
        // last being the damaged file's path.
        db.Exec(QStringLiteral("INSERT INTO CONFIG (PARAM_NAME, PARAM_VALUE) VALUES ('SalvageCopy', '10\t500\t%1')")
                    .arg(gone));
    }
    TQuellixDB db(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
    ASSERT_FALSE(db.IsFallback()) << db.FallbackReason().toStdString();
    // The database file itself is sound, so nothing is set aside at this start; the text comes
    // from the unfinished copy alone.
    EXPECT_TRUE(db.SetAsideFileName().isEmpty());
    const QString text = DatabaseStatusText(db);
    EXPECT_TRUE(text.contains(QStringLiteral("The usage the damaged file %1 still held").arg(gone)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("the rest of the history in it cannot be copied"))) << text.toStdString();
    EXPECT_TRUE(text.contains(file)) << text.toStdString();
    ShotStatusBox(text, QStringLiteral("database_status_unfinished"));
    // Said once: the next start has nothing to tell.
    TQuellixDB again(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside);
    EXPECT_TRUE(again.UnfinishedCopyFileName().isEmpty());
    EXPECT_TRUE(DatabaseStatusText(again).isEmpty());
}

TEST_F(DatabaseStatusTest, ACopyStoppedShortSaysItIsUnfinishedAndHowFarAndWhyAndTheNextStartFinishesIt)
{
    // The copy stops at its third batch (a row each), its progress kept: another
    // connection takes the new file's lock there and holds it past the copy's wait,
    // or the memory runs out.
    const struct {
        const char* what;
        bool lock;
        const char* reason;
    } cases[] = {
        {"a lock held past the copy's wait", true, "database is locked"},
        {"memory that ran out", false, "std::bad_alloc"},
    };
    // With one row a batch, the six usage rows alone make more than three batches, so a stop at
    // the third falls in the middle of the copy.
    TQuellixDB::SetCopyBatchRows(1);
    TQuellixDB::SetCopyLockWaitBound(300);
    struct TBoundsGuard {
        ~TBoundsGuard()
        {
            TQuellixDB::SetCopyBatchHook({});
            TQuellixDB::SetCopyBatchRows(0);
            TQuellixDB::SetCopyLockWaitBound(0);
        }
    } boundsGuard;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so the second does not meet the files the first left behind.
        const QString file = dir.filePath(QStringLiteral("%1/Quellix.db3").arg(c.lock ? "lock" : "memory"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        ASSERT_NO_FATAL_FAILURE(MakeDamagedFile(file, {QStringLiteral("2024-05-01"), QStringLiteral("2024-05-02"),
                                                       QStringLiteral("2024-05-03"), QStringLiteral("2024-05-04"),
                                                       QStringLiteral("2024-05-05"), QStringLiteral("2024-05-06")}));
        {
            std::optional<TCopyGate> gate;
            // The hook refers to this counter and may run on another thread, hence atomic. It is
            // declared before the database so that it outlives it.
            std::atomic<int> batches{0};
            if (c.lock)
                gate.emplace(3);
            else
                TQuellixDB::SetCopyBatchHook([&batches] {
                    // Counts 1 and 2 pass and the third call throws, standing in for memory
                    // running out.
                    if (++batches == 3)
                        throw std::bad_alloc();
                });
            TQuellixDB db(file, /*busyTimeoutMs=*/100, TDamagedFile::SetAside, TOpenCheck::Background);
            ASSERT_FALSE(db.SetAsideFileName().isEmpty());
            // Opened after the database has set the damaged file aside, so this connection is to
            // the new file.
            TPlainDB other(file);
            other.SetBusyTimeout(10000);
            if (gate) {
                // The order matters: the copy is waiting at its third batch, the lock is taken,
                // and only then is the copy let go, to run into it.
                ASSERT_TRUE(gate->Reached());
                other.Exec(QStringLiteral("BEGIN EXCLUSIVE"));
                gate->Open();
            }
            // True here although the copy stopped short: it tells that the copy has ended, not
            // that all rows came over.
            EXPECT_TRUE(db.AwaitCopiedRows(test::kCopyAwaitMs));
            const QString text = DatabaseStatusText(db);
            EXPECT_TRUE(text.contains(QStringLiteral("stopped before it was finished, after %1 rows (")
                                          .arg(db.KeptRows())))
                << text.toStdString();
            EXPECT_TRUE(text.contains(QString::fromLatin1(c.reason))) << text.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("it goes on at the next start"))) << text.toStdString();
            EXPECT_TRUE(text.contains(db.SetAsideFileName())) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("were copied"))) << text.toStdString();
            if (c.lock) {
                ShotStatusBox(text, QStringLiteral("database_status_stopped"));
                // Frees the new file, which the next start has to write to.
                other.Exec(QStringLiteral("ROLLBACK"));
            }
        }
        // The hook still refers to the counter that ended with the scope above, so it is cleared
        // before another copy can call it.
        TQuellixDB::SetCopyBatchHook({});
        // The next start finishes it, and has nothing more to say than any start.
        TQuellixDB again(file, TQuellixDB::kBusyTimeoutMs, TDamagedFile::SetAside, TOpenCheck::Background);
        EXPECT_TRUE(again.AwaitCopiedRows(test::kCopyAwaitMs));
        EXPECT_TRUE(again.CopyStoppedReason().isEmpty());
        // All six days given to MakeDamagedFile are there, so the second start went on with the
        // rows the first had not reached.
        EXPECT_EQ(test::QueryText(again, QStringLiteral("SELECT COUNT(DISTINCT DAY) FROM USAGE")),
                  QStringLiteral("6"));
        EXPECT_TRUE(DatabaseStatusText(again).isEmpty()) << DatabaseStatusText(again).toStdString();
    }
}
