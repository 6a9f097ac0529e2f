#include "previewcore.h"

#include "laserpoint.h"

#include <QDebug>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <time.h>

// Stops the build if the two point limits drift apart; IldaWriter cuts frames at the first of
// them.
static_assert(PreviewProtocol::kMaxFramePoints == MAX_FRAME_POINTS);

namespace {
// A continuous stream without data for this long has played out: the
// projector is dark. Above any lead a sender should keep.
constexpr int64_t kStreamEndUs = 100'000;
} // namespace

PreviewCore::PreviewCore(const Options& opts, QObject* parent)
    : QObject(parent), options(opts), server(opts.build, opts.zones),
      idnPictures([this](const std::vector<BeyondPoint>& picture) {
          OnFrame(0, picture.data(), int(picture.size()), NowNs());
      })
{
    // IDN pictures all go to zone 0, so one zone is enough whatever was asked for: zones 4 and
    // zone 2 become zones 1 and zone 0.
    if (options.idn)
        options.zones = 1;
    // Zones are clamped first because the limit of zone depends on them. At least one zone
    // remains, so frames[0] and the shown zone's entry exist from here on.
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
    // Gives an open recording its end section and frame totals; does nothing if none is open.
    StopRecording();
}

bool PreviewCore::Start(QString* error)
{
    if (!options.journalPath.isEmpty()) {
        journal.setFileName(options.journalPath);
        // Unbuffered, so that each message is handed to the system at once and not lost in the
        // program's buffer if the process is killed.
        if (!journal.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            *error = QStringLiteral("cannot write %1: %2").arg(options.journalPath, journal.errorString());
            return false;
        }
        // Connected before the server listens, so the first message is in the journal too.
        connect(&server, &PreviewServer::messageAccepted, this, &PreviewCore::Journal);
    }
    // In IDN mode the server object exists but never listens.
    if (!options.idn)
        return server.Listen(error);

    IdnReceiver::Options receiverOptions;
    receiverOptions.host = options.idnHost;
    receiverOptions.port = options.idnPort;
    receiverOptions.unitName = "laser-preview";
    receiverOptions.keepSamples = 0; // drawn, not kept
    idnReceiver = std::make_unique<IdnReceiver>(receiverOptions);
    connect(idnReceiver.get(), &IdnReceiver::chunkReceived, this, &PreviewCore::OnIdnChunk);
    connect(idnReceiver.get(), &IdnReceiver::sessionChanged, this, &PreviewCore::OnIdnSession);
    // With a check every 20 ms, a stream's end is noticed roughly 100 to 120 ms after its last
    // chunk.
    idnStreamTimer.setInterval(20);
    connect(&idnStreamTimer, &QTimer::timeout, this, &PreviewCore::CheckIdnStream);
    if (!idnReceiver->Start(error))
        return false;
    idnStreamTimer.start();
    return true;
}

// host and port are written only on success, so a caller's defaults survive a bad text. An address
// without brackets and with several colons, such as "::1", is taken whole as IPv6 and gets the
// default port.
bool PreviewCore::ParseIdnAddress(const QString& text, QHostAddress* host, quint16* port, QString* error)
{
    QString hostText = text.trimmed();
    QString portText;
    if (hostText.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostText.indexOf(QLatin1Char(']'));
        if (close < 0) {
            *error = QStringLiteral("\"%1\" lacks its closing bracket").arg(text);
            return false;
        }
        // "[::1]:7000" has its bracket at index 4, which leaves ":7000" as the port part and "::1"
        // as the host. "[::1]" and "[::1]:" both end with an empty port part and so get the
        // default port.
        portText = hostText.mid(close + 1);
        hostText = hostText.mid(1, close - 1);
        if (!portText.isEmpty() && !portText.startsWith(QLatin1Char(':'))) {
            *error = QStringLiteral("\"%1\" is no host:port").arg(text);
            return false;
        }
        portText = portText.mid(1);
    } else if (hostText.count(QLatin1Char(':')) == 1) {
        portText = hostText.section(QLatin1Char(':'), 1);
        hostText = hostText.section(QLatin1Char(':'), 0, 0);
    }
    if (hostText.isEmpty())
        hostText = QStringLiteral("127.0.0.1");
    QHostAddress address;
    // Takes numeric addresses only and looks up no names, so "localhost" is refused.
    if (!address.setAddress(hostText)) {
        *error = QStringLiteral("\"%1\" is no IP address").arg(hostText);
        return false;
    }
    quint16 number = Idn::kPort;
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint value = portText.toUInt(&ok);
        // Checked in the wider type: 70000 would otherwise become port 4464 when narrowed to 16
        // bits.
        if (!ok || value > 65535) {
            *error = QStringLiteral("\"%1\" is no port number (0 to 65535)").arg(portText);
            return false;
        }
        number = quint16(value);
    }
    *host = address;
    *port = number;
    return true;
}

QString PreviewCore::IdnAddress() const
{
    if (!idnReceiver)
        return QString();
    const QHostAddress host = idnReceiver->Host();
    // IPv6 goes into brackets so that the port stays apart from the address and ParseIdnAddress
    // can read the text again.
    const QString text = host.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(host.toString())
                             : host.toString();
    return QStringLiteral("%1:%2").arg(text).arg(idnReceiver->Port());
}

int PreviewCore::ClientCount() const
{
    return idnReceiver ? idnReceiver->GetStats().activeSessions : server.ClientCount();
}

void PreviewCore::OnIdnChunk(const Idn::Chunk& chunk)
{
    lastIdnChunkUs = IdnReceiver::NowUs();
    idnOnce = chunk.once;
    // Arriving data counts as enabled output. This comes before Add, which may hand on a picture:
    // OnFrame would record it dark while output is still disabled. The test keeps each chunk from
    // being counted as an output switch.
    if (!outputEnabled)
        OnOutput(true);
    idnPictures.Add(chunk);
}

void PreviewCore::CheckIdnStream()
{
    // A continuous stream that stopped has played out; a frame stays
    // until the next, unless it was to be shown once.
    const bool stale = IdnReceiver::NowUs() - lastIdnChunkUs > kStreamEndUs;
    if (!stale)
        return;
    // Blackout waits for a check that finds no slice left and a picture still shown. It empties
    // frames[0], so later checks do not repeat it. Before the first chunk the stream counts as
    // stale too, but with nothing held neither branch acts.
    if (!idnPictures.Empty())
        idnPictures.Flush();
    else if (idnOnce && !frames[0].empty())
        OnBlackout();
}

void PreviewCore::OnIdnSession()
{
    const Idn::Stats& stats = idnReceiver->GetStats();
    if (stats.activeSessions == 0) {
        // The order matters: what is left of the slice is handed on while output is still enabled,
        // so that it is recorded with its colours. Only then is the picture cleared and output
        // switched off.
        idnPictures.Flush();
        OnBlackout();
        if (outputEnabled)
            OnOutput(false);
    }
    emit stateChanged();
}

void PreviewCore::SetShownZone(int zone)
{
    // Clamped so that Frame() can index without a check.
    shownZone = std::clamp(zone, 0, options.zones - 1);
    emit shownFrameChanged();
    emit stateChanged();
}

bool PreviewCore::StartRecording(const QString& path, int zone, QString* error)
{
    // Ends a running recording before recordZone changes, since its closing message names that
    // zone.
    StopRecording();
    recordZone = std::clamp(zone, 0, options.zones - 1);
    // A new sampler, so that nothing of the last recording's timing decides which frames this one
    // keeps.
    sampler = RecordSampler(options.recordFps);
    recordingStartNs = NowNs();
    const bool ok = recorder.Open(path, recordZone, error);
    // Sent on failure too, because the earlier recording may just have ended.
    emit stateChanged();
    return ok;
}

bool PreviewCore::StopRecording()
{
    // Having nothing to close counts as success, so callers need not ask first.
    if (!recorder.IsOpen())
        return true;
    // Read before Close, which empties the list that Frames() counts.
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
    // zone is used as an index unchecked, so it must lie below Zones(). An empty frame is counted
    // as well and clears the picture of its zone.
    stats[size_t(zone)].Add(sentNs, count);
    auto& frame = frames[size_t(zone)];
    frame.resize(size_t(count));
    if (count > 0)
        std::memcpy(frame.data(), points, size_t(count) * sizeof(BeyondPoint));

    // The sampler is asked last, so frames of other zones, or those arriving while nothing is
    // recorded, leave its state alone.
    if (recorder.IsOpen() && zone == recordZone && sampler.Take(sentNs)) {
        const BeyondPoint* recorded = points;
        // Only the recorded copy goes dark: the points keep their places with colour 0, which
        // IldaWriter marks as blanked, while the stored frame keeps its colours.
        if (!outputEnabled && count > 0) {
            darkFrame.assign(points, points + count);
            for (BeyondPoint& point : darkFrame)
                point.color = 0;
            recorded = darkFrame.data();
        }
        const IldaWriter::Result result = recorder.Write(recorded, count);
        if (result == IldaWriter::Result::Full || result == IldaWriter::Result::Failed) {
            // Composed before StopRecording, because closing the same file can change its error
            // text.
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
    // Counts calls, repeats included: enable, enable, disable from the start gives 3, though only
    // two changes are announced.
    ++outputSwitches;
    if (enabled == outputEnabled)
        return;
    outputEnabled = enabled;
    // The frame itself is unchanged, but whether it is projected is not, so views have to draw
    // again.
    emit shownFrameChanged();
    emit stateChanged();
}

void PreviewCore::OnBlackout()
{
    // Clears the pictures of all zones; statistics and a running recording go on untouched.
    for (auto& frame : frames)
        frame.clear();
    emit shownFrameChanged();
}

void PreviewCore::OnCallStats(quint32, quint32 slowestUs)
{
    // Two figures: the largest since start, and one that needs the time of each call because it
    // covers only the last five seconds.
    slowestCallUs = std::max(slowestCallUs, slowestUs);
    recentSlowestCall.Add(NowNs(), slowestUs);
}

void PreviewCore::Journal(const QByteArray& packet)
{
    // Each message is preceded by its length in four bytes, lowest first, so that a reader can
    // tell them apart: 300 bytes give 2C 01 00 00.
    const quint32 size = qToLittleEndian(quint32(packet.size()));
    journal.write(reinterpret_cast<const char*>(&size), sizeof size);
    journal.write(packet);
}

void PreviewCore::ResetIdnStats()
{
    if (idnReceiver)
        idnReceiver->ResetStats();
}

QString PreviewCore::StatsReport() const
{
    // The frame figures are those of the shown zone; lost frames, rejected messages and output
    // switches are counted across zones.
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
    // A product of two averages: 100 frames a second of 300 points each give 30000.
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
    // These lines appear only once an IDN receiver exists, so a reader of the report must not
    // expect them in the other mode.
    if (idnReceiver) {
        const Idn::Stats& idn = idnReceiver->GetStats();
        const auto ms = [](int64_t us) { return QString::number(double(us) / 1000.0, 'f', 2); };
        line("idn address", IdnAddress());
        line("idn session", QLatin1String(Idn::SessionStateName(idn.state)));
        line("idn sessions opened", QString::number(idn.sessionsOpened));
        line("idn sessions closed", QString::number(idn.sessionsClosed));
        line("idn sessions timed out", QString::number(idn.sessionsTimedOut));
        line("idn samples", QString::number(idn.samples));
        line("idn lit samples", QString::number(idn.litSamples));
        line("idn frames", QString::number(idn.frames));
        line("idn stream rate", QString::number(idn.StreamRate(), 'f', 0));
        line("idn frame rate", QString::number(idn.FrameRate(), 'f', 0));
        // A dash marks a lead that was never measured; a 0 would read as a measured value.
        line("idn lead ms", idn.leadKnown ? ms(idn.leadUs) : QStringLiteral("-"));
        line("idn min lead ms", idn.leadKnown ? ms(idn.minLeadUs) : QStringLiteral("-"));
        line("idn max lead ms", idn.leadKnown ? ms(idn.maxLeadUs) : QStringLiteral("-"));
        line("idn largest pause ms", ms(idn.largestPauseUs));
        line("idn sequence errors", QString::number(idn.SequenceErrors()));
        line("idn timestamp errors", QString::number(idn.TimestampErrors()));
        line("idn errors", QString::number(idn.TotalErrors()));
        // Every kind of error gets its line, zero counts included, so the set of keys does not
        // depend on what happened.
        for (int i = 0; i < Idn::kErrorCount; ++i)
            line(qPrintable(QStringLiteral("idn error %1").arg(QLatin1String(Idn::ErrorName(Idn::Error(i))))),
                 QString::number(idn.errors[size_t(i)]));
    }
    return report;
}
