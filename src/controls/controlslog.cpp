/*
 * Defines the logging category that the controls' diagnostics are written under.
 */
#include "controlslog.h"

Q_LOGGING_CATEGORY(lcControls, "rallyxon.controls")
