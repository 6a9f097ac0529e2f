#pragma once

#include "dacsender.h"
#include "outputchoice.h"
#include "picturestream.h"
#include "projectorsettings.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class EtherDreamDiscovery;
class FrameHandover;

// Builds the sender for a chosen DAC, playing `source`; in the output thread.
// Null when the DAC cannot be reached at all (an unknown host name).
using DacSenderFactory = std::function<std::unique_ptr<DacSender>(
    PointSource& source, const DacTarget& target, const ProjectorSettings& settings)>;
// The program's own senders, by the target's kind; an Ether Dream is looked
// up among the DACs `etherDreams` has heard.
std::unique_ptr<DacSender> MakeDacSender(PointSource& source, const DacTarget& target,
                                         const ProjectorSettings& settings,
                                         const EtherDreamDiscovery* etherDreams);

// The output thread's side: the point stream made of the game's newest frames
// (or the test pattern), and the sender of the chosen DAC that plays it.
//
// Threads: created in the GUI thread, then moved into the "Laser out" thread;
// every operation runs there, posted by LaserOutput.
class LaserOut : public QObject
{
    Q_OBJECT

public:
    // `blackouts`, when given, is the count other threads raise to black out
    // (LaserOutput::Blackout); the stream goes dark on it without waiting for
    // the posted switch-off.
    LaserOut(FrameHandover& frames, DacSenderFactory makeSender,
             std::shared_ptr<const std::atomic<uint64_t>> blackouts = nullptr);
    ~LaserOut() override;

    // Closes any sender, then streams to `target`, output off. Every status
    // from now on carries `session`, so that the window can drop a late one
    // from a session it has left.
    void Open(const DacTarget& target, uint64_t session = 0);
    // Dark, then the sender's graceful close; nothing streams afterwards.
    void Close(uint64_t session = 0);
    // On only while a sender is open; a latched sender stays dark until the
    // next enable.
    void SetOutputEnabled(bool on);
    void SetTestPattern(bool on);
    void SetSettings(const ProjectorSettings& settings, int pointRate);

    // For tests, in the output thread.
    const PictureStream& Stream() const { return stream; }
    DacSender* Sender() const { return sender.get(); }

signals:
    void statusChanged(const DacStatus& status, quint64 session);

private:
    // The sender's status, passed on. A sender that switched the light off
    // itself, or that stopped taking the stream while lit, leaves output off
    // here too: only the operator's next enable may light anything again.
    void TakeSenderStatus(const DacStatus& status);

    DacSenderFactory makeSender;
    PictureStream stream;
    // What the sender was made for: a new scan mode needs a new sender.
    ProjectorSettings settings;
    DacTarget target;
    std::unique_ptr<DacSender> sender;
    uint64_t session = 0;
    // As the operator left it, since the last latch.
    bool outputEnabled = false;
    // The sender's last status was Usable.
    bool senderUsable = false;
};
