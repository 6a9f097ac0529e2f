/*
 * Holds the single definition of the category that applog.h declares.
 */
#include "applog.h"

Q_LOGGING_CATEGORY(lcApp, "rallyxon.app")
