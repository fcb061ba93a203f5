// The name a counted source goes by in windows, logs, reports and exports. A router's
// ADAPTER.NAME is its configuration text, which holds its credentials: this is what is
// shown instead. Kept apart from the polling (core/monitoring.h) so that what only
// names a source needs nothing of it.
#pragma once

#include "core/adapter_kind.h"

#include <QString>

namespace quellix {

// A router's "target interface" or gateway name, never its configuration text; any
// other source's name as it is.
QString RemoteSourceCaption(TAdapterKind kind, const QString& name);

}  // namespace quellix
