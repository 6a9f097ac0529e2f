#include "previewcore.h"

#include "laserpoint.h"

#include <QDebug>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <time.h>

static_assert(PreviewProtocol::kMaxFramePoints == MAX_FRAME_POINTS);

PreviewCore::PreviewCore(const Options& opts, QObject* parent)
    : QObject(parent), options(opts), server(opts.build, opts.zones)
{
    options.zones = std::clamp(options.zones, 1, kMaxZones);
    options.zone = std::clamp(options.zone, 0, options.zones - 1);
    shownZone = options.zone;
    frames.resize(size_t(options.zones));
    stats.resize(size_t(options.zones));

    connect(&server, &PreviewServer::frameReceived, this, &PreviewCore::OnFrame);
    connect(&server, &PreviewServer::outputChanged, this, &PreviewCore::OnOutput);
    connect(&server, &PreviewServer::blackout, this, &PreviewCore::OnBlackout);
    connect(&server, &PreviewServer::callStatsReceived, this, &PreviewCore::OnCallStats);
    connect(&server, &PreviewServer::clientsChanged, this, &PreviewCore::stateChanged);
}

PreviewCore::~PreviewCore()
{
    StopRecording();
}

bool PreviewCore::Start(QString* error)
{
    if (!options.journalPath.isEmpty()) {
        journal.setFileName(options.journalPath);
        if (!journal.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            *error = QStringLiteral("cannot write %1: %2").arg(options.journalPath, journal.errorString());
            return false;
        }
        connect(&server, &PreviewServer::messageAccepted, this, &PreviewCore::Journal);
    }
    return server.Listen(error);
}

void PreviewCore::SetShownZone(int zone)
{
    shownZone = std::clamp(zone, 0, options.zones - 1);
    emit shownFrameChanged();
    emit stateChanged();
}

bool PreviewCore::StartRecording(const QString& path, int zone, QString* error)
{
    StopRecording();
    recordZone = std::clamp(zone, 0, options.zones - 1);
    sampler = RecordSampler(options.recordFps);
    recordingStartNs = NowNs();
    const bool ok = recorder.Open(path, recordZone, error);
    emit stateChanged();
    return ok;
}

bool PreviewCore::StopRecording()
{
    if (!recorder.IsOpen())
        return true;
    const int written = recorder.Frames();
    lastRecordedFrames = written;
    lastRecordedSeconds = double(NowNs() - recordingStartNs) / 1e9;
    const QString path = recorder.Path();
    const bool ok = recorder.Close();
    if (ok && written == 0)
        qWarning("laser-preview: the recording %s holds no frame: the game was not shown in zone %d while "
                 "it ran",
                 qPrintable(path), recordZone + 1);
    else if (ok)
        qInfo("laser-preview: recorded %d frames (%.1f s) to %s", written, lastRecordedSeconds,
              qPrintable(path));
    else
        qWarning("laser-preview: the recording %s could not be completed", qPrintable(path));
    emit stateChanged();
    return ok;
}

double PreviewCore::RecordedSeconds() const
{
    return recorder.IsOpen() ? double(NowNs() - recordingStartNs) / 1e9 : lastRecordedSeconds;
}

int64_t PreviewCore::NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void PreviewCore::OnFrame(int zone, const BeyondPoint* points, int count, qint64 sentNs)
{
    stats[size_t(zone)].Add(sentNs, count);
    auto& frame = frames[size_t(zone)];
    frame.resize(size_t(count));
    if (count > 0)
        std::memcpy(frame.data(), points, size_t(count) * sizeof(BeyondPoint));

    if (recorder.IsOpen() && zone == recordZone && sampler.Take(sentNs)) {
        const BeyondPoint* recorded = points;
        if (!outputEnabled && count > 0) {
            darkFrame.assign(points, points + count);
            for (BeyondPoint& point : darkFrame)
                point.color = 0;
            recorded = darkFrame.data();
        }
        const IldaWriter::Result result = recorder.Write(recorded, count);
        if (result == IldaWriter::Result::Full || result == IldaWriter::Result::Failed) {
            const QString reason =
                result == IldaWriter::Result::Full
                    ? QStringLiteral("the file holds %1 frames, its limit").arg(IldaWriter::kMaxFrames)
                    : recorder.Error();
            qWarning("laser-preview: recording stopped: %s", qPrintable(reason));
            StopRecording();
            emit recordingStopped(reason);
        }
    }
    if (zone == shownZone)
        emit shownFrameChanged();
}

void PreviewCore::OnOutput(bool enabled)
{
    ++outputSwitches;
    if (enabled == outputEnabled)
        return;
    outputEnabled = enabled;
    emit shownFrameChanged();
    emit stateChanged();
}

void PreviewCore::OnBlackout()
{
    for (auto& frame : frames)
        frame.clear();
    emit shownFrameChanged();
}

void PreviewCore::OnCallStats(quint32, quint32 slowestUs)
{
    slowestCallUs = std::max(slowestCallUs, slowestUs);
    recentSlowestCall.Add(NowNs(), slowestUs);
}

void PreviewCore::Journal(const QByteArray& packet)
{
    const quint32 size = qToLittleEndian(quint32(packet.size()));
    journal.write(reinterpret_cast<const char*>(&size), sizeof size);
    journal.write(packet);
}

QString PreviewCore::StatsReport() const
{
    const FrameStats& s = stats[size_t(shownZone)];
    QString report;
    const auto line = [&report](const char* key, const QString& value) {
        report += QLatin1String(key) + QLatin1String(": ") + value + QLatin1Char('\n');
    };
    line("zone", QString::number(shownZone + 1));
    line("frames", QString::number(s.Frames()));
    line("drawn frames", QString::number(s.DrawnFrames()));
    line("drawn frames per second", QString::number(s.DrawnFramesPerSecond(), 'f', 2));
    line("points per drawn frame", QString::number(s.PointsPerDrawnFrame(), 'f', 1));
    line("points per second", QString::number(s.DrawnFramesPerSecond() * s.PointsPerDrawnFrame(), 'f', 0));
    line("drawn frame interval p50 ms", QString::number(s.DrawnIntervalPercentileMs(50), 'f', 2));
    line("drawn frame interval p99 ms", QString::number(s.DrawnIntervalPercentileMs(99), 'f', 2));
    line("drawn frame interval max ms", QString::number(s.DrawnIntervalMaxMs(), 'f', 2));
    line("frames lost", QString::number(server.FramesLost()));
    line("messages rejected", QString::number(server.RejectedMessages()));
    line("output switches", QString::number(outputSwitches));
    line("output", outputEnabled ? QStringLiteral("enabled") : QStringLiteral("disabled"));
    line("slowest call us", QString::number(slowestCallUs));
    line("recorded frames", QString::number(RecordedFrames()));
    return report;
}
