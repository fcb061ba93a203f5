#include "flowhelper/owners.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quellix::flow {
namespace {

// The search asks the newest processes first. Ids go round at the system's limit, so
// the newest are the id handed out last and those below it; those above it are older.
TEST(OwnersSearchOrder, NewestFirstAcrossTheIdsGoingRound)
{
    struct TCase {
        const char* Name;
        std::vector<uint32_t> Pids;
        uint32_t LastPid;
        std::vector<uint32_t> Expected;
    };
    const TCase cases[] = {
        {"ids not gone round yet", {1, 300, 17000, 5000, 17200}, 17200, {17200, 17000, 5000, 300, 1}},
        // A holder of many sockets started at 30000, a sender after the ids went round.
        {"gone round", {1, 300, 30000, 1200, 31000, 900}, 1200, {1200, 900, 300, 1, 31000, 30000}},
        {"the last one has ended already", {1, 2500, 32000, 2000}, 2400, {2000, 1, 32000, 2500}},
        {"the last id unknown", {1, 30000, 1200}, 0, {30000, 1200, 1}},
        {"nothing to order", {}, 500, {}},
    };
    for (const TCase& c : cases) {
        std::vector<uint32_t> pids = c.Pids;
        SortNewestFirst(pids, c.LastPid);
        EXPECT_EQ(pids, c.Expected) << c.Name;
    }
}

}  // namespace
}  // namespace quellix::flow
