#pragma once

// Keeps the working directory and PATH out of the DLL search for the rest of
// the process: the working directory is the user's (settings and firmware
// files live there), so a DLL planted in it must never be loaded. Leaves the
// executable's folder, the system folder and folders added with
// AddDllDirectory. Call first thing in main, before anything loads a library.
// Does nothing outside Windows.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

// True when the restriction is in force (always outside Windows).
inline bool restrictDllSearch()
{
#ifdef _WIN32
    return SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0;
#else
    return true;
#endif
}
