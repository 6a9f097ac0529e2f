#include "laseroutput.h"

#include "outputlog.h"

#include "etherdreamdiscovery.h"
#include "laserout.h"
#include "threadpriority.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>
#include <QThread>

LaserOutput::LaserOutput(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<DacStatus>("DacStatus");
    etherDreams = new EtherDreamDiscovery(this);
    etherDreams->Start();
    out = new LaserOut(
        *frames,
        [dacs = etherDreams](PointSource& source, const DacTarget& target,
                             const ProjectorSettings& settings) {
            return MakeDacSender(source, target, settings, dacs);
        },
        blackouts);
    thread = new QThread;
    thread->setObjectName(QStringLiteral("Laser out"));
    out->moveToThread(thread);
    connect(thread, &QThread::finished, out, &QObject::deleteLater);
    // Queued into this thread: the session is compared here, where it is counted.
    connect(out, &LaserOut::statusChanged, this, [this](const DacStatus& status, quint64 session) {
        if (session == opens)
            emit statusChanged(status);
    });
    // The stream's clock is the sender's timer in this thread: the highest
    // priority the system gives keeps it on time while the game and the
    // window are busy.
    thread->start();
    QMetaObject::invokeMethod(
        out, [] { qCDebug(lcOutput).noquote() << "Laser out thread:" << RaiseCurrentThreadPriority(); });
}

LaserOutput::~LaserOutput()
{
    ++opens;
    // Dark and closed first, then the thread's end, both in the thread's own order.
    QMetaObject::invokeMethod(out, [o = out] {
        o->Close();
        QThread::currentThread()->quit();
    });
    if (!thread->wait(QDeadlineTimer(kThreadEndMs))) {
        // The program ends anyway; what the thread still reads stays in memory.
        qCWarning(lcOutput).noquote()
            << "Laser out thread did not end within" << kThreadEndMs << "ms; the program ends without it";
        etherDreams->setParent(nullptr);
        (void)frames.release();
        return;
    }
    // deleteLater ran as the thread finished, unless the loop never turned.
    delete thread;
}

void LaserOutput::Open(const DacTarget& target)
{
    const uint64_t session = ++opens;
    // An Ether Dream finds its DAC itself, by id or address.
    if (target.kind != OutputKind::Idn || !QHostAddress(target.address.host).isNull()) {
        QMetaObject::invokeMethod(out, [o = out, target, session] { o->Open(target, session); });
        return;
    }
    // The session open now ends before the name is even looked up: whatever
    // the answer, nothing more goes to the old device.
    QMetaObject::invokeMethod(out, [o = out, session] { o->Close(session); });
    // Looked up here, in the background, so that the output thread never
    // waits for the resolver; a newer choice drops the answer.
    QHostInfo::lookupHost(target.address.host, this, [this, target, session](const QHostInfo& info) {
        if (session != opens)
            return;
        DacTarget resolved = target;
        resolved.address.host.clear();
        for (const QHostAddress& found : info.addresses())
            if (resolved.address.host.isEmpty() || found.protocol() == QAbstractSocket::IPv4Protocol)
                resolved.address.host = found.toString();
        if (resolved.address.host.isEmpty()) {
            qCWarning(lcOutput).noquote()
                << "IDN host name" << target.address.host << "not found:" << info.errorString();
            emit statusChanged(
                DacStatus{DacStatus::State::Fault,
                          QStringLiteral("%1 %2 not found").arg(OutputKindLabel(target.kind), target.name)});
            return;
        }
        QMetaObject::invokeMethod(out, [o = out, resolved, session] { o->Open(resolved, session); });
    });
}

void LaserOutput::Close()
{
    const uint64_t session = ++opens;
    QMetaObject::invokeMethod(out, [o = out, session] { o->Close(session); });
}

void LaserOutput::SetOutputEnabled(bool on)
{
    if (!on) {
        Blackout();
        return;
    }
    const uint64_t seen = blackouts->load(std::memory_order_acquire);
    QMetaObject::invokeMethod(out, [count = blackouts, o = out, seen] {
        // A blackout from another thread came after this enable was asked for.
        if (count->load(std::memory_order_acquire) == seen)
            o->SetOutputEnabled(true);
    });
}

void LaserOutput::Blackout()
{
    blackouts->fetch_add(1, std::memory_order_acq_rel);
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
