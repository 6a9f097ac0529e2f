/*
 * Holds the one shared platform, built on first request. No lock guards it, so both functions
 * belong on one thread; a replaced platform lives until its last poller releases it.
 */
#include "xinputplatform.h"

#ifdef _WIN32
#include "winxinputplatform.h"
#else
#include "sdlxinputplatform.h"
#endif

#include <utility>

namespace {

std::shared_ptr<XInputPlatform> platformInUse;

} // namespace

std::shared_ptr<XInputPlatform> currentXInputPlatform()
{
    if (!platformInUse) {
#ifdef _WIN32
        platformInUse = makeWinXInputPlatform();
#else
        platformInUse = makeSdlXInputPlatform();
#endif
    }
    return platformInUse;
}

void setXInputPlatform(std::shared_ptr<XInputPlatform> platform)
{
    platformInUse = std::move(platform);
}
