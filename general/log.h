// Logging categories of the program; enable with QT_LOGGING_RULES="quellix.*=true".
#pragma once

#include <QLoggingCategory>

namespace quellix {

Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcDb)
Q_DECLARE_LOGGING_CATEGORY(lcNet)
Q_DECLARE_LOGGING_CATEGORY(lcMail)
Q_DECLARE_LOGGING_CATEGORY(lcReport)
Q_DECLARE_LOGGING_CATEGORY(lcOs)
Q_DECLARE_LOGGING_CATEGORY(lcGui)

}  // namespace quellix
