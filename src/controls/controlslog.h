#pragma once

#include <QLoggingCategory>

// Diagnostics of this subsystem; "rallyxon.controls" in the log.
Q_DECLARE_LOGGING_CATEGORY(lcControls)
