/*
 * Defines the logging category that the update check's qCDebug lines use.
 */
#include "updatelog.h"

Q_LOGGING_CATEGORY(lcUpdate, "rallyxon.update")
