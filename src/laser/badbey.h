#pragma once

#include "beyondsdklibrary.h"
#include "laserpoint.h"

#include <QObject>
#include <QPoint>
#include <QVector2D>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class FrameSink;

// How DrawLine joins its segment to the polyline being built.
enum LineMode : int {
    LineSingle = 0,    // a polyline of its own, drawn at once
    LineBegin = 1,     // starts a polyline and leaves it open
    LineContinue = -1, // extends the open polyline
    LineEnd = 2,       // extends the open polyline and draws all of it
};

// The link to the laser-show application: loads its SDK library, connects,
// switches output and sends frames; also draws shapes into the frame.
//
// Threads: the frame, the drawing operations, ConnectBeyond, IsBeyondReady
// and SendFrame belong to the game thread (the first ConnectBeyond may run in
// the GUI thread before any frame is drawn); SetLaserOutput and GetZoneCount
// are called from the GUI thread. zoneIndex and beyondVersion cross between
// the two and are atomic. dllLoaded and dacFrames change only before the game
// thread starts or under the game's lock.
class BadBey : public QObject
{
    Q_OBJECT

public:
    // When the library is loaded: at construction for the laser-show
    // application's road; only on LoadSdkLibrary when a network DAC takes the
    // frames, so that its absence is no error.
    enum class LibraryLoad { Now, Later };

    explicit BadBey(QObject* parent = nullptr, LibraryLoad load = LibraryLoad::Now);
    // Uses `library` instead of the SDK library found on disk.
    BadBey(QObject* parent, std::unique_ptr<BeyondSdkLibrary> library, LibraryLoad load = LibraryLoad::Now);
    ~BadBey() override;
    BadBey(const BadBey&) = delete;
    BadBey& operator=(const BadBey&) = delete;

    // The build number when the application is ready, -1 when it is not, -2
    // (and reqExit from the event loop) when the library is missing, -3 when
    // it is ready but refused to create the SDK instance (createResult says how).
    int32_t ConnectBeyond();
    // Ready and recent enough (build above 1613); touches no SDK instance.
    bool IsBeyondReady();
    // The SDK's answer, 0 when it switched; kNoLibrary when nothing could be called.
    int32_t SetLaserOutput(bool on);
    // 0 when the library is missing.
    int32_t GetZoneCount();
    // Hands the frame to the chosen zone (none when zoneIndex is negative) and
    // empties it. With dacFrames set the frame goes there instead of to the
    // library, and no zone gives an empty frame.
    void SendFrame();

    // Loads the library unless it is loaded; whether it is now.
    bool LoadSdkLibrary();
    // Ends the SDK instance, if any, leaving the library loaded.
    void Disconnect();

    // Appends `polyline` framed by two blanking points; a frame growing past
    // MAX_FRAME_POINTS is emptied. `polyline` must not be empty.
    void AddPolyline(const LaserFrame& polyline);
    // A segment from centre - extent/2 to centre + extent/2 in `steps` steps.
    void DrawLine(QVector2D extent, QPoint centre, uint32_t colour, int steps, int mode);
    // A closed rectangle from the top-left corner, clockwise, steps / 4 per edge.
    void DrawRect(QVector2D extent, QPoint centre, uint32_t colour, int steps);
    // A closed polygon of `segments` sides from (x + radius, y), counter-clockwise.
    void DrawCircle(int radius, QPoint centre, uint32_t colour, int segments);
    // A seven-segment digit 320 * scale wide and 640 * scale high; nothing outside 0..9.
    void DrawDigit(int digit, int scale, QPoint centre, uint32_t colour, int steps);
    // The words, 128 * scale high, starting at x and centred on y.
    void DrawPlay(int scale, QPoint ref, uint32_t colour, int steps);
    void DrawWins(int scale, QPoint ref, uint32_t colour, int steps);

    LaserFrame frame;
    bool dllLoaded = false;
    bool sdkCreated = false;
    // Where frames go instead of the library while a network DAC is the output.
    FrameSink* dacFrames = nullptr;
    std::atomic<int32_t> zoneIndex{0};
    std::atomic<int32_t> beyondVersion{-5};
    // What the last ldbCreate answered; not 0 means it failed.
    std::atomic<int32_t> createResult{0};

    static constexpr int32_t kCreateFailed = -3;
    static constexpr int32_t kNoLibrary = -2;
    // The polyline being chained by DrawLine; keeps its capacity.
    LaserFrame pendingPolyline;

signals:
    void reqExit();

private:
    // One straight piece of a word, in scale units from the reference point.
    struct WordLeg
    {
        int fromX, fromY, toX, toY, steps, mode;
    };

    static bool LoadBeyondDll(BeyondSdkLibrary& library);
    // DrawLine from `from` to `to` (centre their middle, extent their difference).
    void DrawSegment(int64_t fromX, int64_t fromY, int64_t toX, int64_t toY, uint32_t colour, int steps,
                     int mode);
    void DrawWord(const WordLeg* legs, size_t count, int scale, QPoint ref, uint32_t colour);

    // DrawCircle's points; a list of its own so that an open chain survives a circle.
    LaserFrame circlePoints;
    std::unique_ptr<BeyondSdkLibrary> sdk;
    // The records handed to the library; allocated once, all zero past the
    // points of each send.
    std::unique_ptr<BeyondPoint[]> sendBuffer;
    // Records of the last send: only these can be non-zero, so only these need
    // zeroing again rather than the whole buffer on every tick.
    qsizetype sentPoints = 0;
};
