#pragma once

#include <QLoggingCategory>

// Diagnostics of this subsystem; "rallyxon.app" in the log.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
