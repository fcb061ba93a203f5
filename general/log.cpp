/*
 * Defines the category functions that log.h declares; one declared there but not defined here
 * fails to link once used.
 */
#include "general/log.h"

namespace quellix {

Q_LOGGING_CATEGORY(lcApp, "quellix.app")
Q_LOGGING_CATEGORY(lcDb, "quellix.db")
Q_LOGGING_CATEGORY(lcNet, "quellix.net")
Q_LOGGING_CATEGORY(lcMail, "quellix.mail")
Q_LOGGING_CATEGORY(lcReport, "quellix.report")
Q_LOGGING_CATEGORY(lcOs, "quellix.os")
Q_LOGGING_CATEGORY(lcGui, "quellix.gui")

}  // namespace quellix
