#include "laserout.h"

#include "etherdreamsender.h"
#include "framehandover.h"
#include "idnsender.h"

#include <QDebug>
#include <QHostAddress>

namespace {
// The least lead of the IDN stream, for a thread that wakes on time: every
// millisecond of it delays the light behind a key. The sender raises it, up
// to what still darkens within 20 ms of output off, when the thread wakes
// late; short chunks leave more of that lead as margin for a late wake-up.
constexpr int kIdnLeadUs = 8'000;
constexpr int kIdnChunkUs = 2'000;
} // namespace

std::unique_ptr<DacSender> MakeDacSender(PointSource& source, const DacTarget& target,
                                         const ProjectorSettings& settings,
                                         const EtherDreamDiscovery* etherDreams)
{
    switch (target.kind) {
    case OutputKind::EtherDream:
        // An id, host[:port] or nothing (the first DAC heard), as stored.
        return std::make_unique<EtherDreamSender>(source, target.address.Text(target.kind), etherDreams);
    case OutputKind::Idn: {
        // LaserOutput has resolved any host name.
        const QHostAddress address(target.address.host);
        if (address.isNull())
            return nullptr;
        IdnSender::Options options;
        options.mode = settings.scanMode == ProjectorSettings::ScanMode::Discrete
                           ? IdnSender::Options::Mode::Discrete
                           : IdnSender::Options::Mode::Continuous;
        options.leadUs = kIdnLeadUs;
        options.chunkUs = kIdnChunkUs;
        options.serviceId = target.serviceId;
        return std::make_unique<IdnSender>(source, address, target.address.port, target.name, options);
    }
    case OutputKind::Beyond:
        break;
    }
    return nullptr;
}

LaserOut::LaserOut(FrameHandover& frames, DacSenderFactory makeSender,
                   std::shared_ptr<const std::atomic<uint64_t>> blackouts)
    : makeSender(std::move(makeSender)), stream(frames)
{
    stream.WatchBlackouts(std::move(blackouts));
}

LaserOut::~LaserOut()
{
    Close();
}

void LaserOut::Open(const DacTarget& newTarget, uint64_t newSession)
{
    Close(newSession);
    target = newTarget;
    sender = makeSender(stream, target, settings);
    if (!sender) {
        const QString text =
            target.kind == OutputKind::Idn
                ? QStringLiteral("IDN %1 not found").arg(target.name)
                : QStringLiteral("%1 output not available in this version").arg(OutputKindLabel(target.kind));
        emit statusChanged(DacStatus{DacStatus::State::Fault, text}, session);
        return;
    }
    connect(sender.get(), &DacSender::statusChanged, this, &LaserOut::TakeSenderStatus);
    sender->Open();
}

void LaserOut::Close(uint64_t newSession)
{
    session = newSession;
    // Output is off on every new link: the operator enables it again.
    stream.SetOutputEnabled(false);
    outputEnabled = false;
    senderUsable = false;
    if (!sender)
        return;
    // Nothing the old session says from here on is this session's news.
    disconnect(sender.get(), nullptr, this, nullptr);
    sender->SetOutputEnabled(false);
    // Dark first, then the device's own close; returns once it has gone out.
    sender->Close();
    sender.reset();
}

void LaserOut::SetOutputEnabled(bool on)
{
    // With no sender there is nothing to light, and a sender opened later
    // starts dark.
    on = on && sender;
    outputEnabled = on;
    stream.SetOutputEnabled(on);
    if (sender)
        sender->SetOutputEnabled(on);
}

void LaserOut::TakeSenderStatus(const DacStatus& status)
{
    DacStatus passed = status;
    const bool lostWhileLit = outputEnabled && senderUsable && !status.Usable();
    senderUsable = status.Usable();
    if (status.outputLatchedOff || lostWhileLit) {
        // Dark at once, whatever the sender does next.
        stream.SetOutputEnabled(false);
        outputEnabled = false;
        if (sender)
            sender->SetOutputEnabled(false);
        if (!passed.outputLatchedOff) {
            passed.outputLatchedOff = true;
            passed.text = QStringLiteral("%1: output off").arg(status.text);
        }
    }
    emit statusChanged(passed, session);
}

void LaserOut::SetTestPattern(bool on)
{
    stream.SetTestPattern(on);
}

void LaserOut::SetSettings(const ProjectorSettings& newSettings, int pointRate)
{
    const bool modeChanged = newSettings.scanMode != settings.scanMode;
    settings = Clamped(newSettings);
    stream.SetSettings(settings, pointRate);
    // The sender was made for the other scan mode: a new session, output off.
    if (modeChanged && sender)
        Open(target, session);
}
