#pragma once

#include <QLoggingCategory>

// Diagnostics of this subsystem; "rallyxon.update" in the log.
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
