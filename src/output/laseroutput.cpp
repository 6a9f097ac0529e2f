#include "laseroutput.h"

#include "outputlog.h"

#include "etherdreamdiscovery.h"
#include "laserout.h"

#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>
#include <QThread>

#ifdef Q_OS_LINUX
#include <pthread.h>
#include <sched.h>
#endif

namespace {
// Logs what the system granted, from inside the thread. On Windows that is the
// time-critical class Qt asks for. On Linux an ordinary user's thread stays in
// the normal policy at nice 0 whatever Qt asks for: raising it needs real-time
// rights (RLIMIT_RTPRIO) that a desktop user seldom has.
void LogGrantedPriority()
{
#ifdef Q_OS_LINUX
    int policy = 0;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    const char* name = policy == SCHED_FIFO ? "FIFO" : policy == SCHED_RR ? "RR" : "normal";
    qCDebug(lcOutput).nospace() << "Laser out thread: policy " << name << ", priority "
                                << param.sched_priority;
#else
    qCDebug(lcOutput) << "Laser out thread priority" << QThread::currentThread()->priority();
#endif
}
} // namespace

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
    thread->start(QThread::TimeCriticalPriority);
    QMetaObject::invokeMethod(out, [] { LogGrantedPriority(); });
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
    QMetaObject::invokeMethod(out, [o = out, on] { o->SetOutputEnabled(on); });
}

void LaserOutput::SetTestPattern(bool on)
{
    QMetaObject::invokeMethod(out, [o = out, on] { o->SetTestPattern(on); });
}

void LaserOutput::SetSettings(const ProjectorSettings& settings, int pointRate)
{
    QMetaObject::invokeMethod(out, [o = out, settings, pointRate] { o->SetSettings(settings, pointRate); });
}
