// The move from the previous version: its hourly usage and user names are
// imported once into the usage database, and its taskbar band is hidden where the
// platform has one. The old file is only read, never changed or removed.
#pragma once

#include "general/sqlite_db.h"

#include <QString>
#include <memory>

namespace quellix {

class TLegacyData {
public:
    // A plain read-only connection to the old file: no schema, no pragma.
    class TImport : public TSQLiteDB {
    public:
        explicit TImport(const QString& fileName);

    protected:
        void InitDatabase() override {}
    };

    // folder: where the old "Quellix.DB" lives; by default the usage database's folder.
    TLegacyData();
    explicit TLegacyData(const QString& folder);
    ~TLegacyData();

    // The path of the old file.
    QString OldFileName() const;
    // True when the old file existed and its usage was imported, false (nothing
    // written) when there is none. Every old row goes to the first active adapter;
    // an hour already there for that adapter and user is replaced. Any error rolls
    // the whole import back and is raised to the caller.
    bool Import();

private:
    QString m_folder;
    std::unique_ptr<TImport> m_import;  // while an import runs
};

class TLegacyDeskBand {
public:
    // True when the previous version's band was shown and is now hidden. Never raises.
    bool HideOldDeskBand();
};

// The platform half: hides the old band where one can exist.
bool PlatformHideOldDeskBand();

}  // namespace quellix
