// Import of the previous version's usage database into the current one.
#include "core/legacy.h"

#include "core/db.h"
#include "general/guard.h"
#include "general/log.h"

#include <QFileInfo>
#include <stdexcept>

namespace quellix {

namespace {

const QStringList kOldUsageColumns = {QStringLiteral("USER_NAME"), QStringLiteral("DAY"), QStringLiteral("HOUR"),
                                      QStringLiteral("DATA_IN"), QStringLiteral("DATA_OUT")};

}  // namespace

TLegacyData::TImport::TImport(const QString& fileName)
{
    OpenReadOnly(fileName);
    InitDatabase();
}

TLegacyData::TLegacyData() : TLegacyData(QuellixDataFolder()) {}

TLegacyData::TLegacyData(const QString& folder) : m_folder(folder) {}

TLegacyData::~TLegacyData() = default;

QString TLegacyData::OldFileName() const
{
    return m_folder + QStringLiteral("/Quellix.DB");
}

bool TLegacyData::Import()
{
    TQuellixDB& db = Database();
    TSQLiteLock lock(db);
    const QString path = OldFileName();
    // Follows links; a dangling one counts as no file.
    if (!QFileInfo::exists(path))
        return false;

    struct TCloser {
        std::unique_ptr<TImport>& Import;
        ~TCloser() { Import.reset(); }
    } closer{m_import};
    m_import = std::make_unique<TImport>(path);
    TImport& old = *m_import;

    try {
        db.BeginTransaction();

        QStringList users;
        {
            old.Prepare(QStringLiteral("SELECT DISTINCT USER_NAME FROM USAGE"));
            TSQLiteFinalizer finalizer(old);
            while (old.Step())
                users.append(old.GetText(0));
            old.Finalize();
        }
        if (!users.isEmpty()) {
            db.Prepare(QStringLiteral("INSERT OR IGNORE INTO USER (NAME) VALUES (:NAME)"));
            TSQLiteFinalizer finalizer(db);
            for (const QString& user : users) {
                db.BindTextByName(QStringLiteral("NAME"), user);
                db.Execute();
            }
            db.Finalize();
        }

        db.Prepare(QStringLiteral(
            "INSERT OR REPLACE INTO USAGE (ADAPTER_ID, USER_ID, DAY, HOUR, DATA_IN, DATA_OUT) VALUES ((SELECT ID "
            "FROM ADAPTER WHERE ACTIVE = 1 LIMIT 1), (SELECT ID FROM USER WHERE NAME = ?), ?, ?, ?, ?)"));
        TSQLiteFinalizer target(db);
        old.Prepare(QStringLiteral("SELECT * FROM USAGE"));
        TSQLiteFinalizer source(old);
        // A missing column would read as 0 and book every hour to day 0.
        for (const QString& column : kOldUsageColumns)
            if (!old.ColumnNames().contains(column, Qt::CaseInsensitive))
                throw ESQLiteException(QStringLiteral("no such column: ") + column);
        while (old.Step()) {
            db.BindText(1, old.GetTextByName(QStringLiteral("USER_NAME")));
            // A NULL stays NULL, which the NOT NULL columns refuse.
            if (old.IsNullByName(QStringLiteral("DAY")))
                db.BindNull(2);
            else
                db.BindDate(2, static_cast<TDateTime>(old.GetInt64ByName(QStringLiteral("DAY"))));
            db.BindInt(3, old.GetIntByName(QStringLiteral("HOUR")));
            db.BindInt64(4, old.GetInt64ByName(QStringLiteral("DATA_IN")));
            db.BindInt64(5, old.GetInt64ByName(QStringLiteral("DATA_OUT")));
            db.Execute();
        }
        old.Finalize();
        db.Finalize();
        db.Commit();
    } catch (...) {
        db.RollbackNoThrow();
        throw;
    }
    return true;
}

bool TLegacyDeskBand::HideOldDeskBand()
{
    bool hidden = false;
    Guard(lcApp, "hiding the previous version's taskbar band", [&] { hidden = PlatformHideOldDeskBand(); });
    return hidden;
}

}  // namespace quellix
