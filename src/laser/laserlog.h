#pragma once

#include <QLoggingCategory>

// Diagnostics of this subsystem; "rallyxon.laser" in the log.
Q_DECLARE_LOGGING_CATEGORY(lcLaser)
