#pragma once

#include <QLoggingCategory>

// Diagnostics of this subsystem; "rallyxon.game" in the log.
Q_DECLARE_LOGGING_CATEGORY(lcGame)
