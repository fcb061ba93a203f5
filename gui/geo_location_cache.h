// Round country flags for remote addresses: an image list that opens the IP
// database (core/geo_location.h), asks it for an address's country and draws that
// country's flag from the SVG resources (":/flags/<code>.svg", circle-flags). Each
// country is drawn once per list, and each address is looked up once (the list asks
// for the same addresses at every refresh). Without a database, or for an address it
// does not cover, there is no flag.
#pragma once

#include "core/geo_location.h"
#include "general/max_mind.h"
#include "gui/image_list.h"

#include <QHash>
#include <QString>
#include <memory>

namespace quellix {

class TGeoLocationCache : public TDynamicImageList {
public:
    // Opens fileName; a missing or unreadable file or one that is no database
    // leaves the cache without a reader (Available false).
    explicit TGeoLocationCache(QWidget* owner = nullptr, const QString& fileName = GeoDatabaseFileName());
    ~TGeoLocationCache() override;

    // A database was opened and its metadata read.
    bool Available() const { return m_reader != nullptr; }

    // The flag's index for an address text ("8.8.8.8", "2001:db8::1"), or -1: no
    // database, no record, no country in it, or no flag for the country. Never throws.
    int32_t GetImageIndex(const QString& address) override;
    // The lower-case two-letter country code of the address; empty as above.
    QString CountryCode(const QString& address);

    // The most addresses whose answers are kept; past it the answers start again.
    static constexpr qsizetype kMaxCachedAddresses = 16384;
    // The flag of a lower-case two-letter code at the list size.
    bool LoadImage(const QString& code, QImage& picture) override;

private:
    QString Look(const QString& address);

    std::unique_ptr<TMMDBReader> m_reader;
    TMMDBRecord m_record;             // reused by every lookup
    QHash<QString, QString> m_codes;  // address -> code, empty for none
};

}  // namespace quellix
