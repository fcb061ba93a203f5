#include "core/quota.h"

#include <memory>

namespace quellix {

namespace {
std::unique_ptr<TQuota> g_quota;
}

TQuota& Quota()
{
    if (!g_quota)
        g_quota = std::make_unique<TQuota>();
    return *g_quota;
}

void FreeQuota()
{
    g_quota.reset();
}

}  // namespace quellix
