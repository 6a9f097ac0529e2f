#pragma once

#include "framestats.h"
#include "idnpictures.h"
#include "idnreceiver.h"
#include "ildawriter.h"
#include "previewserver.h"
#include "recentmaximum.h"
#include "recordsampler.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

// What laser-preview knows, shared by its window and its headless mode: the
// socket, the latest frame and the statistics of every zone, the output
// state, the recording and the journal.
class PreviewCore : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxZones = 64;

    struct Options
    {
        int build = 1700;
        int zones = 1;
        int zone = 0;      // shown and recorded zone, 0-based
        int recordFps = 0; // frames a second a recording keeps; 0 keeps every frame
        QString journalPath;
        // Receive IDN-Stream on this address instead of the stand-in's socket.
        bool idn = false;
        QHostAddress idnHost = QHostAddress::LocalHost;
        quint16 idnPort = Idn::kPort; // 0: any free port
    };

    // "host", "host:port", ":port", "[v6]:port"; false with the reason if it is none.
    static bool ParseIdnAddress(const QString& text, QHostAddress* host, quint16* port, QString* error);

    explicit PreviewCore(const Options& options, QObject* parent = nullptr);
    ~PreviewCore() override;

    bool Start(QString* error);
    QString SocketPath() const { return server.SocketPath(); }
    bool IdnMode() const { return options.idn; }
    // Where IDN is received ("127.0.0.1:7255"), once started.
    QString IdnAddress() const;
    // The IDN receiver, in IDN mode once started; else null.
    const IdnReceiver* IdnInput() const { return idnReceiver.get(); }

    int Build() const { return options.build; }
    int Zones() const { return options.zones; }
    int ShownZone() const { return shownZone; }
    void SetShownZone(int zone);
    bool OutputEnabled() const { return outputEnabled; }
    int ClientCount() const;
    // Since start, and within the last five seconds.
    quint32 SlowestCallUs() const { return slowestCallUs; }
    quint32 RecentSlowestCallUs(int64_t nowNs) { return recentSlowestCall.Max(nowNs); }
    static constexpr int64_t kRecentCallsNs = 5'000'000'000;

    // The latest frame of the shown zone.
    const std::vector<BeyondPoint>& Frame() const { return frames[size_t(shownZone)]; }
    const FrameStats& Stats(int zone) const { return stats[size_t(zone)]; }
    // On the clock of the frames' send times (CLOCK_REALTIME).
    static int64_t NowNs();

    // While output is disabled the projector shows nothing, and a recording
    // keeps the frames with every point dark, so that it replays what was
    // projected, pauses included.
    bool StartRecording(const QString& path, int zone, QString* error);
    // Closes the file; false if it could not be completed. A recording that
    // ends without a frame is completed but warned about.
    bool StopRecording();
    bool Recording() const { return recorder.IsOpen(); }
    int RecordFps() const { return options.recordFps; }
    // Frames of the current recording, or of the last one.
    int RecordedFrames() const { return recorder.IsOpen() ? recorder.Frames() : lastRecordedFrames; }
    // Seconds since the current recording started, or the length of the last one.
    double RecordedSeconds() const;
    QString RecordingPath() const { return recorder.Path(); }

    // What the socket delivers; public for the tests of the window.
    void OnFrame(int zone, const BeyondPoint* points, int count, qint64 sentNs);
    void OnOutput(bool enabled);

    // "key: value" lines for --stats.
    QString StatsReport() const;
    // The IDN receiver's figures start anew (on SIGUSR1), so that a
    // measurement can leave out its warm-up; the session stays as it is.
    void ResetIdnStats();

signals:
    void shownFrameChanged();
    void stateChanged();
    // The recording ended by itself (file full, write error).
    void recordingStopped(const QString& reason);

private:
    void OnIdnChunk(const Idn::Chunk& chunk);
    void OnIdnSession();
    void CheckIdnStream();
    void OnBlackout();
    void OnCallStats(quint32 calls, quint32 slowestUs);
    void Journal(const QByteArray& packet);

    Options options;
    PreviewServer server;
    int shownZone = 0;
    bool outputEnabled = false;
    std::vector<std::vector<BeyondPoint>> frames;
    std::vector<FrameStats> stats;
    IldaWriter recorder;
    int recordZone = 0;
    int lastRecordedFrames = 0;
    RecordSampler sampler;
    int64_t recordingStartNs = 0;
    double lastRecordedSeconds = 0.0;
    // The dark copy of a frame recorded while output is disabled; kept so
    // that recording does not allocate per frame.
    std::vector<BeyondPoint> darkFrame;
    QFile journal;
    quint32 slowestCallUs = 0;
    RecentMaximum recentSlowestCall{kRecentCallsNs};
    quint64 outputSwitches = 0;
    std::unique_ptr<IdnReceiver> idnReceiver;
    IdnPictures idnPictures;
    QTimer idnStreamTimer;
    int64_t lastIdnChunkUs = 0;
    bool idnOnce = false;
};
