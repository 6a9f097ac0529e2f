#include "laseroutput.h"

#include "outputlog.h"

#include "etherdreamdiscovery.h"
#include "laserout.h"
#include "threadpriority.h"

#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>
#include <QThread>

LaserOutput::LaserOutput(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<DacStatus>("DacStatus");
    etherDreams = new EtherDreamDiscovery(this);
    etherDreams->Start();
    out = new LaserOut(frames, [dacs = etherDreams](PointSource& source, const DacTarget& target,
                                                    const ProjectorSettings& settings) {
        return MakeDacSender(source, target, settings, dacs);
    });
    thread = new QThread;
    thread->setObjectName(QStringLiteral("Laser out"));
    out->moveToThread(thread);
    connect(thread, &QThread::finished, out, &QObject::deleteLater);
    connect(out, &LaserOut::statusChanged, this, &LaserOutput::statusChanged);
    // The stream's clock is the sender's timer in this thread: the highest
    // priority the system gives keeps it on time while the game and the
    // window are busy.
    thread->start();
    QMetaObject::invokeMethod(
        out, [] { qCDebug(lcOutput).noquote() << "Laser out thread:" << RaiseCurrentThreadPriority(); });
}

LaserOutput::~LaserOutput()
{
    Close();
    thread->quit();
    thread->wait();
    // deleteLater ran as the thread finished, unless the loop never turned.
    delete thread;
}

void LaserOutput::Open(const DacTarget& target)
{
    const uint64_t generation = ++opens;
    // An Ether Dream finds its DAC itself, by id or address.
    if (target.kind != OutputKind::Idn || !QHostAddress(target.address.host).isNull()) {
        QMetaObject::invokeMethod(out, [o = out, target] { o->Open(target); });
        return;
    }
    // A host name is looked up here, in the background, so that the output
    // thread never waits for the resolver; a newer choice drops the answer.
    QHostInfo::lookupHost(target.address.host, this, [this, target, generation](const QHostInfo& info) {
        if (generation != opens)
            return;
        DacTarget resolved = target;
        resolved.address.host.clear();
        for (const QHostAddress& found : info.addresses())
            if (resolved.address.host.isEmpty() || found.protocol() == QAbstractSocket::IPv4Protocol)
                resolved.address.host = found.toString();
        if (resolved.address.host.isEmpty()) {
            emit statusChanged(
                DacStatus{DacStatus::State::Fault,
                          QStringLiteral("%1 %2 not found").arg(OutputKindLabel(target.kind), target.name)});
            return;
        }
        QMetaObject::invokeMethod(out, [o = out, resolved] { o->Open(resolved); });
    });
}

void LaserOutput::Close()
{
    ++opens;
    if (!thread->isRunning())
        return;
    QMetaObject::invokeMethod(out, &LaserOut::Close, Qt::BlockingQueuedConnection);
}

void LaserOutput::SetOutputEnabled(bool on)
{
    if (!on) {
        Blackout();
        return;
    }
    const uint64_t seen = blackouts.load(std::memory_order_acquire);
    QMetaObject::invokeMethod(out, [this, o = out, seen] {
        // A blackout from another thread came after this enable was asked for.
        if (blackouts.load(std::memory_order_acquire) == seen)
            o->SetOutputEnabled(true);
    });
}

void LaserOutput::Blackout()
{
    blackouts.fetch_add(1, std::memory_order_acq_rel);
    // Posting to a QObject is safe from any thread and takes no GUI time.
    QMetaObject::invokeMethod(out, [o = out] { o->SetOutputEnabled(false); });
}

void LaserOutput::SetTestPattern(bool on)
{
    QMetaObject::invokeMethod(out, [o = out, on] { o->SetTestPattern(on); });
}

void LaserOutput::SetSettings(const ProjectorSettings& settings, int pointRate)
{
    QMetaObject::invokeMethod(out, [o = out, settings, pointRate] { o->SetSettings(settings, pointRate); });
}
