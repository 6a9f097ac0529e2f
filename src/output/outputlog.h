#pragma once

#include <QLoggingCategory>

// Diagnostics of this subsystem; "rallyxon.output" in the log.
Q_DECLARE_LOGGING_CATEGORY(lcOutput)
