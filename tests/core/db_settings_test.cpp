// The settings' rows of table CONFIG over a real database file: a missing row or a
// NULL reads as the default, and the guarded replace changes a row only while it
// still holds the text the caller read.
#include "core/db_settings.h"

#include "core/db.h"
#include "support/sqlite_helpers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quellix {
namespace {

using test::QueryText;

class DbSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetDatabase(std::make_unique<TQuellixDB>(dir.filePath(QStringLiteral("Quellix.db3"))));
        ASSERT_FALSE(Database().IsFallback());
    }
    void TearDown() override { FreeDatabase(); }

    void Write(const QString& key, const TSettingValue& value)
    {
        TSQLiteLock lock(Database());
        TSQLiteTransaction transaction(Database());
        {
            TConfigWriter writer(Database());
            writer.Write(key, value);
        }
        transaction.Commit();
    }
    QString Stored(const QString& key)
    {
        return QueryText(Database(), QStringLiteral("SELECT quote(PARAM_VALUE) FROM CONFIG WHERE PARAM_NAME = '%1'")
                                         .arg(key));
    }

    QTemporaryDir dir;
};

TEST_F(DbSettings, MissingRowsAndNullReadAsTheDefault)
{
    Write(QStringLiteral("Empty"), TSettingValue::String(QString()));  // stored as NULL
    Write(QStringLiteral("Count"), TSettingValue::Integer(TSettingKind::Int, 7));
    EXPECT_EQ(Stored(QStringLiteral("Empty")), QStringLiteral("NULL"));
    {
        // One statement serves every key in turn (and holds the connection meanwhile).
        TConfigReader reader(Database());
        const TSettingValue def = TSettingValue::String(QStringLiteral("default"));
        EXPECT_EQ(reader.Read(QStringLiteral("Empty"), def), def);
        EXPECT_EQ(reader.Read(QStringLiteral("Missing"), def), def);
        EXPECT_EQ(reader.Read(QStringLiteral("Count"), TSettingValue::Integer(TSettingKind::Int, 0)).Int, 7);
    }
    EXPECT_EQ(StoredConfigText(Database(), QStringLiteral("Empty")), QString());
    EXPECT_EQ(StoredConfigText(Database(), QStringLiteral("Count")), QStringLiteral("7"));
}

QStringList g_logLines;

TEST_F(DbSettings, TheKeyringQuestionLeavesNoStatementOpen)
{
    // Each of its statements ends before the next is prepared: the connection holds
    // one at a time, and the one after finds none left over (which it would say).
    g_logLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { g_logLines << text; });
    struct TRestore {
        QtMessageHandler Previous;
        ~TRestore() { qInstallMessageHandler(Previous); }
    } restore{previous};
    for (const char* adapter : {"eth0", "{\"host\":\"r\",\"community\":\"$keyring$1\"}"}) {
        {
            TSQLiteLock lock(Database());
            Database().Exec(QStringLiteral("INSERT INTO ADAPTER (NAME, DESC, KIND, ACTIVE) VALUES (%1, 'a', 0, 1)")
                                .arg(SQLiteStringLiteral(QString::fromUtf8(adapter))));
        }
        const bool inKeyring = SecretsLiveInKeyring(Database());
        EXPECT_EQ(inKeyring, QByteArray(adapter).contains("$keyring$")) << adapter;
        EXPECT_EQ(StoredConfigText(Database(), QStringLiteral("Nothing")), QString());
    }
    EXPECT_EQ(g_logLines.filter(QStringLiteral("left over")), QStringList()) << g_logLines.join('\n').toStdString();
}

TEST_F(DbSettings, ReplaceChangesOnlyWhatStillHoldsTheExpectedText)
{
    struct Case {
        const char* what;
        const char* stored;    // nullptr: no row
        const char* expected;  // what the caller read before
        const char* after;     // quote() of the row afterwards, "<no row>" for none
    };
    const Case cases[] = {
        {"unchanged since read", "secret", "secret", "'marker'"},
        {"changed meanwhile by another copy", "other", "secret", "'other'"},
        {"no row", nullptr, "secret", "<no row>"},
        // The key is a value bound, never SQL: a hostile name matches no row.
        {"quote in the key", "secret", "secret", "'secret'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString key = QString::fromLatin1(c.what).contains(QLatin1String("quote"))
                                ? QStringLiteral("SmtpPass' OR '1'='1")
                                : QStringLiteral("SmtpPass");
        { TSQLiteLock lock(Database()); Database().Exec(QStringLiteral("DELETE FROM CONFIG")); }
        if (c.stored)
            Write(QStringLiteral("SmtpPass"), TSettingValue::String(QString::fromLatin1(c.stored)));
        ReplaceConfigText(Database(), key, QString::fromLatin1(c.expected), QStringLiteral("marker"));
        EXPECT_EQ(Stored(QStringLiteral("SmtpPass")), QString::fromLatin1(c.after));
    }
}

}  // namespace
}  // namespace quellix
