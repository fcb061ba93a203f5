// The on-demand image list: each name loaded once, failures remembered, names exact.
#include "gui/image_list.h"

#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace quellix;

namespace {

// Stands in for a real image source: it logs every load request, fails names starting with "bad"
// and answers others with a red square of the list's size. The tests ask for indexes by name and
// compare them with that log, which shows when the base class called LoadImage and when it
// answered from memory.
class TCountingList : public TDynamicImageList {
public:
    bool LoadImage(const QString& name, QImage& picture) override
    {
        Loads.append(name);
        if (name.startsWith(QLatin1String("bad")))
            return false;
        picture = QImage(Size(), QImage::Format_ARGB32);
        picture.fill(Qt::red);
        return true;
    }
    QStringList Loads;
};

class TDefaultList : public TCountingList {
public:
    int32_t GetDefaultIndex() override { return 0; }

protected:
    // Takes index 0 before any named image, the index GetDefaultIndex returns.
    void InitImages() override { Add(QImage(Size(), QImage::Format_ARGB32)); }
};

}  // namespace

TEST(DynamicImageList, LoadsEachNameOnceAndRemembersFailures)
{
    TCountingList list;
    EXPECT_EQ(list.Size(), QSize(16, 16));  // the headless small-icon size
    EXPECT_EQ(list.GetImageIndex("a"), 0);
    EXPECT_EQ(list.GetImageIndex("bad"), -1);
    EXPECT_EQ(list.GetImageIndex("a"), 0);
    EXPECT_EQ(list.GetImageIndex("bad"), -1);
    EXPECT_EQ(list.GetImageIndex("b"), 1);
    // Five requests led to three loads; the failed name took no image slot, so "b" got index 1.
    EXPECT_EQ(list.Loads, (QStringList{"a", "bad", "b"}));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Image(1).pixelColor(3, 3), QColor(Qt::red));
    // With two images, index 2 is just past the end and yields a null image.
    EXPECT_TRUE(list.Image(2).isNull());
}

TEST(DynamicImageList, NamesDifferingInCaseAreTwoEntries)
{
    TCountingList list;
    EXPECT_EQ(list.GetImageIndex("/usr/bin/App"), 0);
    EXPECT_EQ(list.GetImageIndex("/usr/bin/app"), 1);
    EXPECT_EQ(list.NameCount(), 2);
}

TEST(DynamicImageList, ADescendantsFixedPictureComesFirstAndServesFailures)
{
    TDefaultList list;
    EXPECT_EQ(list.GetImageIndex("bad"), 0);
    EXPECT_EQ(list.GetImageIndex("good"), 1);
    EXPECT_EQ(list.Count(), 2);
}
