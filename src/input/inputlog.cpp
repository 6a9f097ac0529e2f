/*
 * Defines the logging category that the input code's diagnostics go through.
 */
#include "inputlog.h"

Q_LOGGING_CATEGORY(lcInput, "rallyxon.input")
