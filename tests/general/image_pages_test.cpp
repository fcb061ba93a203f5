// Handing back the executable's read-only pages: the program runs on afterwards, its
// constants read as they were, and a page changed in memory keeps its change.
#include "general/image_pages.h"

#include <array>
#include <cstddef>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace quellix;

namespace {

constexpr std::size_t kPage = 4096;

constexpr std::array<unsigned char, 3 * kPage> Pattern()
{
    std::array<unsigned char, 3 * kPage> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

// Constants of this executable over whole pages of its read-only segment.
alignas(kPage) constexpr std::array<unsigned char, 3 * kPage> kConstants = Pattern();

// Read through memory, not folded by the compiler.
unsigned char At(std::size_t i)
{
    const volatile unsigned char* bytes = kConstants.data();
    return bytes[i];
}

bool ReadAsBuilt(std::size_t from, std::size_t to)
{
    constexpr auto expected = Pattern();
    for (std::size_t i = from; i < to; ++i)
        if (At(i) != expected[i])
            return false;
    return true;
}

}  // namespace

TEST(ImagePages, TheProgramRunsOnAndReadsItsConstantsAsBuilt)
{
    ASSERT_TRUE(ReadAsBuilt(0, kConstants.size()));
    EXPECT_GT(ReleaseImagePages(), 0U);
    EXPECT_TRUE(ReadAsBuilt(0, kConstants.size()));
    // A second time finds the pages mapped again as they were used.
    EXPECT_GT(ReleaseImagePages(), 0U);
    EXPECT_TRUE(ReadAsBuilt(0, kConstants.size()));
}

TEST(ImagePages, APageChangedInMemoryKeepsItsChange)
{
    auto* page = const_cast<unsigned char*>(kConstants.data()) + kPage;
    ASSERT_EQ(::mprotect(page, kPage, PROT_READ | PROT_WRITE), 0);
    page[10] = static_cast<unsigned char>(At(kPage + 10) + 1);
    ASSERT_EQ(::mprotect(page, kPage, PROT_READ), 0);
    constexpr auto built = Pattern();

    ReleaseImagePages();

    EXPECT_EQ(At(kPage + 10), static_cast<unsigned char>(built[kPage + 10] + 1));
    EXPECT_TRUE(ReadAsBuilt(0, kPage + 10));
    EXPECT_TRUE(ReadAsBuilt(kPage + 11, kConstants.size()));
}
