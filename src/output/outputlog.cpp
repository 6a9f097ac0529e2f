/*
 * Defines the logging category its header declares, under its log name.
 */
#include "outputlog.h"

Q_LOGGING_CATEGORY(lcOutput, "rallyxon.output")
