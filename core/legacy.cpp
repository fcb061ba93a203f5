// Import of the previous version's usage database into the current one.
#include "core/legacy.h"

#include "core/db.h"
#include "general/guard.h"
#include "general/log.h"

#include <QFileInfo>

namespace quellix {

TLegacyData::TImport::TImport(const QString& fileName)
{
    OpenReadOnly(fileName);
    // Within this constructor the call resolves to TImport's own empty override, so nothing is set
    // up in the old file.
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
    // Declared before the closer and the transaction, so it is released last, after any rollback
    // and the closing of the old file.
    TSQLiteLock lock(db);
    const QString path = OldFileName();
    // Follows links; a dangling one counts as no file.
    if (!QFileInfo::exists(path))
        return false;

    // Resets m_import on every way out, exceptions included, so no connection outlives the call.
    struct TCloser {
        std::unique_ptr<TImport>& Import;
        ~TCloser() { Import.reset(); }
    } closer{m_import};
    m_import = std::make_unique<TImport>(path);
    TImport& old = *m_import;

    TSQLiteTransaction transaction(db);
    db.ImportOldUsage(old);
    // An exception from ImportOldUsage skips this, leaving the transaction to roll back.
    transaction.Commit();
    return true;
}

bool TLegacyDeskBand::HideOldDeskBand()
{
    bool hidden = false;
    // If the platform call throws, hidden stays false.
    Guard(lcApp, "hiding the previous version's taskbar band", [&] { hidden = PlatformHideOldDeskBand(); });
    return hidden;
}

}  // namespace quellix
