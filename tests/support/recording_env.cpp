// The recording set-up on real files; see recording_env.h.
#include "support/recording_env.h"

#include "core/adapters.h"
#include "core/db.h"
#include "core/multi_sync.h"
#include "core/settings.h"
#include "general/date_time.h"

#include <QThread>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace quellix::test {

TRecordingEnv::TRecordingEnv()
{
    qputenv("TZ", "UTC");
    tzset();
    qputenv("XDG_DATA_HOME", Path(QStringLiteral("data")).toLocal8Bit());
}

TRecordingEnv::~TRecordingEnv()
{
    FreeAdapterList();
    FreeMultiSync();
    FreeSettings();
    FreeDatabase();
    ResetClock();
    qunsetenv("XDG_DATA_HOME");
}

bool TRecordingEnv::OpenElected()
{
    SetDatabase(std::make_unique<TQuellixDB>(Path(QStringLiteral("usage.db3"))));
    // The election may be won a moment after its first call.
    for (int i = 0; i < 200 && !MultiSync().IsPrimary(); ++i)
        QThread::msleep(10);
    return MultiSync().IsPrimary();
}

}  // namespace quellix::test
