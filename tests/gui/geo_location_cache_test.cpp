// Country flags for addresses from a database the test writes: the country's round
// flag once per country, nothing for addresses without a record, a country or a
// flag, and every flag resource drawing.
#include "gui/geo_location_cache.h"

#include "support/mmdb_writer.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

using namespace quellix;
using namespace quellix::test;

namespace {

// Counts the flags drawn, to see that a code is loaded once, a miss included.
class TCountingCache : public TGeoLocationCache {
public:
    using TGeoLocationCache::TGeoLocationCache;
    // Counts the call before delegating, so a load that fails is counted like one that succeeds.
    bool LoadImage(const QString& code, QImage& picture) override
    {
        ++Loads[code];
        return TGeoLocationCache::LoadImage(code, picture);
    }
    QHash<QString, int> Loads;
};

class GeoLocationCacheTest : public ::testing::Test {
protected:
    // Each test gets its own directory and a freshly written database. A failed ASSERT here keeps
    // the test body from running, and the file is flushed and closed when f goes out of scope,
    // before a test opens a cache on it.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_file = m_dir.filePath("geolite2.mmdb");
        QFile f(m_file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(MMDBSampleDatabase());
    }
    QTemporaryDir m_dir;
    QString m_file;
};

}  // namespace

TEST_F(GeoLocationCacheTest, AddressesGetTheirCountrysFlagOnce)
{
    TCountingCache cache(nullptr, m_file);
    ASSERT_TRUE(cache.Available());
    const int32_t us = cache.GetImageIndex("8.8.8.8");
    EXPECT_GE(us, 0);
    EXPECT_EQ(cache.GetImageIndex("8.8.8.9"), us);
    const int32_t de = cache.GetImageIndex("81.2.3.4");
    EXPECT_GE(de, 0);
    EXPECT_NE(de, us);
    // Equality alone would also hold if both were -1; the country code and the count of 3 below
    // (us, de, fr) rule that out.
    EXPECT_EQ(cache.GetImageIndex("2001:db8::7"), cache.GetImageIndex("2001:db8::8"));
    EXPECT_EQ(cache.CountryCode("2001:db8::7"), "fr");
    EXPECT_EQ(cache.Count(), 3);
    EXPECT_EQ(cache.Loads.value("us"), 1);

    const struct {
        const char* address;
        const char* why;
    } none[] = {
        {"9.9.9.9", "no record"},
        {"10.1.2.3", "a record without a country"},
        {"100.64.0.1", "a country without a flag"},
        {"not an address", "a text the reader refuses"},
        {"2001:db8::1%eth0", "a zone"},
        {"", "an empty text"},
    };
    for (const auto& c : none)
        EXPECT_EQ(cache.GetImageIndex(c.address), -1) << c.why;
    EXPECT_EQ(cache.GetImageIndex("100.64.0.2"), -1);
    EXPECT_EQ(cache.Loads.value("qq"), 1) << "a missing flag is looked for once";
    EXPECT_EQ(cache.Count(), 3);
}

TEST_F(GeoLocationCacheTest, WithoutAUsableDatabaseNoAddressHasAFlag)
{
    const struct {
        const char* name;
        // Tested with isNull(), so a default-constructed array means no file, while an empty but
        // non-null one would write an empty file.
        QByteArray bytes;  // null: no file at all
    } cases[] = {
        {"no file", QByteArray()},
        {"a web page", "<html>moved</html>"},
        {"a cut database", MMDBSampleDatabase().left(MMDBSampleDatabase().size() - 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already written a good database, which the "no file" case would
        // otherwise find.
        QFile::remove(m_file);
        if (!c.bytes.isNull()) {
            QFile f(m_file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        TGeoLocationCache cache(nullptr, m_file);
        EXPECT_FALSE(cache.Available());
        EXPECT_EQ(cache.GetImageIndex("8.8.8.8"), -1);
        EXPECT_EQ(cache.Count(), 0);
    }
}

TEST(GeoLocationFlags, EveryFlagIsRoundAndDraws)
{
    const QStringList files = QDir(QStringLiteral(":/flags")).entryList({QStringLiteral("*.svg")});
    // Adding or removing a flag resource means changing this number; xx.svg is included in it.
    EXPECT_EQ(files.size(), 235);
    ASSERT_TRUE(files.contains("xx.svg")) << "the neutral placeholder";
    EXPECT_TRUE(QFile::exists(":/flags/LICENSE.txt"));

    // LoadImage works from the code alone, so no database is needed here.
    TGeoLocationCache cache(nullptr, QStringLiteral("/nonexistent/geolite2.mmdb"));
    const QSize size = cache.Size();
    // A sheet of all flags on a light and a dark ground, for looking at.
    const int columns = 20;
    // Each flag gets a cell 4 pixels larger than itself, and the width is doubled for the two
    // grounds. Rows round up: 235 flags in 20 columns give (235 + 19) / 20 = 12.
    QImage sheet(columns * (size.width() + 4) * 2, ((files.size() + columns - 1) / columns) * (size.height() + 4),
                 QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter p(&sheet);
    p.fillRect(QRect(sheet.width() / 2, 0, sheet.width() / 2, sheet.height()), QColor(0x20, 0x20, 0x20));
    int n = 0;
    for (const QString& file : files) {
        const QString code = file.left(2);
        QImage flag;
        ASSERT_TRUE(cache.LoadImage(code, flag)) << code.toStdString();
        ASSERT_EQ(flag.size(), size);
        const int w = flag.width(), h = flag.height();
        // An opaque centre with four transparent corners stands for a round flag.
        EXPECT_EQ(qAlpha(flag.pixel(w / 2, h / 2)), 255) << code.toStdString() << " is drawn";
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(qAlpha(flag.pixel(corner)), 0) << code.toStdString() << " is round";
        // The 2 centres the flag in its cell's spare 4 pixels. For n = 23 the cell is column 3,
        // row 1.
        const int x = (n % columns) * (size.width() + 4) + 2, y = (n / columns) * (size.height() + 4) + 2;
        p.drawImage(x, y, flag);
        p.drawImage(x + sheet.width() / 2, y, flag);
        ++n;
    }
    p.end();
    // Saved only on request through the environment; a failed save does not fail the test.
    if (const QByteArray folder = qgetenv("QX_SAVE_IMAGES"); !folder.isEmpty())
        sheet.scaled(sheet.size() * 2).save(QDir(QString::fromLocal8Bit(folder)).filePath("flags.png"));

    // Codes that name no flag, or are no code at all, draw nothing.
    QImage none;
    // Case and length count: "us" has a flag, while "US", "u" and "usa" do not. A code holding a
    // path must not load a picture from another folder.
    for (const char* code : {"qq", "US", "u", "usa", "../images/close", ""})
        EXPECT_FALSE(cache.LoadImage(QString::fromLatin1(code), none)) << code;
}
