#pragma once

#include <QString>

// The system's own text for an error code: a Windows error (GetLastError)
// on Windows, an errno value elsewhere.
QString SystemErrorText(unsigned long code);
