#include "badbey.h"

#include "framesink.h"
#include "laserlog.h"

#include <QDebug>
#include <QTimer>

#include <cstring>

namespace {
constexpr int32_t kMinimumBuild = 1614;
}

BadBey::BadBey(QObject* parent, LibraryLoad load)
    : BadBey(parent, std::make_unique<QtBeyondSdkLibrary>(), load)
{
}

BadBey::BadBey(QObject* parent, std::unique_ptr<BeyondSdkLibrary> library, LibraryLoad load)
    : QObject(parent), sdk(std::move(library)), sendBuffer(std::make_unique<BeyondPoint[]>(MAX_FRAME_POINTS))
{
    if (load == LibraryLoad::Now)
        LoadSdkLibrary();
    // Room for a full frame and a long chain up front, so drawing and sending never allocate.
    frame.reserve(MAX_FRAME_POINTS);
    pendingPolyline.reserve(256);
    circlePoints.reserve(64);
}

BadBey::~BadBey()
{
    if (dllLoaded) {
        // The application would otherwise keep projecting with no program
        // left to stop it.
        if (sdkCreated) {
            sdk->Call(BeyondSdk::ldbDisableLaserOutput);
            sdk->Call(BeyondSdk::ldbDestroy);
        }
        sdkCreated = false;
        sdk->Release();
    }
}

bool BadBey::LoadBeyondDll(BeyondSdkLibrary& library)
{
    return library.Load();
}

bool BadBey::LoadSdkLibrary()
{
    if (!dllLoaded && sdk)
        dllLoaded = LoadBeyondDll(*sdk);
    return dllLoaded;
}

void BadBey::Disconnect()
{
    if (dllLoaded && sdkCreated)
        sdk->Call(BeyondSdk::ldbDestroy);
    sdkCreated = false;
}

int32_t BadBey::ConnectBeyond()
{
    if (!dllLoaded) {
        // Queued, so whoever connects to reqExit has returned to the event loop first.
        QTimer::singleShot(0, this, &BadBey::reqExit);
        qCDebug(lcLaser, "DLL Not found");
        return kNoLibrary;
    }
    if (sdkCreated) {
        sdk->Call(BeyondSdk::ldbDestroy);
        sdkCreated = false;
    }
    if (sdk->Call(BeyondSdk::ldbBeyondExeReady) != 1)
        return -1;
    const int32_t created = sdk->Call(BeyondSdk::ldbCreate);
    createResult.store(created);
    if (created != 0) {
        qCWarning(lcLaser, "ldbCreate failed: %d", int(created));
        return kCreateFailed;
    }
    sdkCreated = true;
    const int32_t version = sdk->Call(BeyondSdk::ldbGetBeyondVersion);
    beyondVersion.store(version);
    sdk->Call(BeyondSdk::ldbDisableLaserOutput);
    return version;
}

bool BadBey::IsBeyondReady()
{
    if (!dllLoaded)
        return false;
    if (sdk->Call(BeyondSdk::ldbBeyondExeReady) != 1)
        return false;
    return sdk->Call(BeyondSdk::ldbGetBeyondVersion) >= kMinimumBuild;
}

int32_t BadBey::SetLaserOutput(bool on)
{
    if (!dllLoaded)
        return kNoLibrary;
    return sdk->Call(on ? BeyondSdk::ldbEnableLaserOutput : BeyondSdk::ldbDisableLaserOutput);
}

int32_t BadBey::GetZoneCount()
{
    if (!dllLoaded)
        return 0;
    return sdk->Call(BeyondSdk::ldbGetZoneCount);
}

void BadBey::SendFrame()
{
    const int32_t zone = zoneIndex.load();
    if (dacFrames) {
        // Hidden, no zone or an oversized frame: an empty frame, which the
        // output draws dark; it still counts as a frame for its watchdog.
        if (zone >= 0)
            dacFrames->Publish(std::span<const LaserPoint>(frame.constData(), size_t(frame.size())));
        else
            dacFrames->Publish({});
    } else if (zone >= 0 && dllLoaded) {
        qsizetype count = frame.size();
        if (count > MAX_FRAME_POINTS) {
            // Only a direct write to frame gets here; AddPolyline keeps it within the limit.
            qCDebug(lcLaser) << "Frame of" << count << "points not sent";
            count = 0;
        }
        BeyondPoint* buffer = sendBuffer.get();
        const LaserPoint* points = frame.constData();
        for (qsizetype i = 0; i < count; ++i)
            WriteBeyondPoint(buffer[i], points[i]);
        if (sentPoints > count)
            std::memset(static_cast<void*>(buffer + count), 0,
                        sizeof(BeyondPoint) * size_t(sentPoints - count));
        sentPoints = count;
        sdk->SendFrame(2, zone, 0, BeyondSdk::kImageName, static_cast<int32_t>(count), buffer, nullptr, 100,
                       -1);
    }
    frame.clear();
}
