#pragma once

#include <QLoggingCategory>

// Diagnostics of this subsystem; "rallyxon.input" in the log.
Q_DECLARE_LOGGING_CATEGORY(lcInput)
