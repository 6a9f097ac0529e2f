/*
 * Runs the preview's end of a Unix packet socket and turns the packets of connected programs into
 * Qt signals. Listen must succeed first; after that the event loop drives everything, with the
 * listening notifier running Accept and each client's own notifier running Read. Read passes one
 * packet at a time to Handle, which either emits signals or ends in Reject, and Drop takes a
 * client out again. All clients share one receive buffer, so a packet is finished before the next
 * is read. ProbeRunning stands apart: it connects as a client and waits for the status that Accept
 * sends to a new connection.
 */
#include "previewserver.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

using namespace PreviewProtocol;

namespace {

// Packets read in one go before the event loop gets its turn again.
constexpr int kReadBatch = 64;
// Log lines per client and second about refused packets; the rest are counted.
constexpr int kLogBudget = 10;

// A path longer than sun_path is cut and the last byte set to zero, so the copy stays in bounds
// and terminated.
sockaddr_un Address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path));
    address.sun_path[sizeof address.sun_path - 1] = '\0';
    return address;
}

// Uses the same clock as the kernel's packet stamps, so Read can mix the two. 2 s and 5 ns give
// 2'000'000'005.
qint64 RealTimeNs()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Reads errno at the moment of the call, so build the message before close() or another call can
// change it.
QString Errno()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// One connection. It is held by unique_ptr, so its address stays put when the vector grows; the
// notifier's lambda relies on that.
struct PreviewServer::Client
{
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    // The kernel's peer pid at first, then whatever the program's hello message says.
    int pid = 0;
    // False until the first frame, so a program may start at any sequence number without counting
    // as loss.
    bool haveSequence = false;
    quint32 lastSequence = 0;
    QElapsedTimer logWindow;
    int logged = 0;
    quint64 unlogged = 0;
};

// The buffer is counted in points for their alignment. The division rounds down, so one more
// element makes sure that kMaxMessageSize bytes fit.
PreviewServer::PreviewServer(int build, int zones, QObject* parent)
    : QObject(parent), build(build), zones(zones), receiveBuffer(kMaxMessageSize / sizeof(BeyondPoint) + 1)
{
    statusTimer.setInterval(100);
    connect(&statusTimer, &QTimer::timeout, this, qOverload<>(&PreviewServer::SendStatus));
}

// Drop erases the client it is given, which is what ends this loop. The socket file goes before
// the lock is released; the other way round, a new preview could lose the file it had just
// created.
PreviewServer::~PreviewServer()
{
    while (!clients.empty())
        Drop(clients.back().get());
    if (listenFd >= 0) {
        delete listenNotifier;
        close(listenFd);
        unlink(socketPath.toLocal8Bit().constData());
    }
    if (lockFd >= 0)
        close(lockFd);
}

bool PreviewServer::Listen(QString* error)
{
    std::string reason;
    const std::string path = PreviewProtocol::SocketPath(reason);
    if (path.empty()) {
        *error = QString::fromStdString(reason);
        return false;
    }
    socketPath = QString::fromStdString(path);

    // Whoever holds the lock owns the socket, so a second preview cannot
    // take the socket away from a running one.
    const std::string lockPath = path + ".lock";
    // The lock file itself is never removed, only its lock is released. O_CLOEXEC keeps programs
    // started from here from holding the lock on.
    lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(QString::fromStdString(lockPath), Errno());
        return false;
    }
    // The kernel frees this lock when its holder dies, so a killed preview blocks nobody. LOCK_NB
    // reports a taken lock at once instead of waiting for it.
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        *error = QStringLiteral("another laser-preview already runs for this user: record with its "
                                "Record... button (or its --record option), or stop it first (close its "
                                "window, or Ctrl+C where it was started)");
        close(lockFd);
        lockFd = -1;
        return false;
    }

    // A socket file left by a preview that was killed.
    unlink(path.c_str());
    // SOCK_SEQPACKET keeps packet boundaries, so one recvmsg yields one message. SOCK_NONBLOCK
    // lets Accept loop until nobody is waiting.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = QStringLiteral("cannot create a socket: %1").arg(Errno());
        return false;
    }
    const sockaddr_un address = Address(path);
    // The socket file must be private from the moment bind creates it: 0777 without 0177 leaves
    // 0600. The mask belongs to the whole process, so it is put back straight away.
    const mode_t oldMask = umask(0177);
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(oldMask);
    if (!bound || chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(socketPath, Errno());
        close(fd);
        return false;
    }
    // Set only once everything has worked, so the destructor unlinks only a socket that this
    // object listens on.
    listenFd = fd;
    listenNotifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, this);
    connect(listenNotifier, &QSocketNotifier::activated, this, &PreviewServer::Accept);
    statusTimer.start();
    return true;
}

void PreviewServer::Accept()
{
    for (;;) {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        ucred peer{};
        socklen_t peerSize = sizeof peer;
        // The kernel supplies these credentials, not the peer. They are checked before a Client
        // exists, so a refused process takes no slot.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != geteuid()) {
            if (LogRefusal())
                qWarning("laser-preview: refused a connection from user %u", unsigned(peer.uid));
            close(fd);
            continue;
        }
        if (int(clients.size()) >= kMaxClients) {
            if (LogRefusal())
                qWarning(
                    "laser-preview: refused a connection from process %d: %d programs are connected already",
                    int(peer.pid), kMaxClients);
            close(fd);
            continue;
        }
        const int on = 1;
        // Asks the kernel to stamp each packet. Should that fail, Read falls back on its own
        // clock.
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->pid = int(peer.pid);
        client->logWindow.start();
        client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        Client* raw = client.get();
        // The raw pointer stays valid because Drop disables the notifier before it frees the
        // client.
        connect(client->notifier, &QSocketNotifier::activated, this, [this, raw] { Read(raw); });
        clients.push_back(std::move(client));
        // Sent now rather than at the next 100 ms tick, since ProbeRunning may be waiting for it.
        SendStatus(fd);
        emit clientsChanged(ClientCount());
    }
}

// After a full batch the socket is still readable, so the notifier fires again for the rest. Once
// Drop has run, the client is freed and this method must return without touching it.
void PreviewServer::Read(Client* client)
{
    auto* buffer = reinterpret_cast<unsigned char*>(receiveBuffer.data());
    for (int i = 0; i < kReadBatch; ++i) {
        // MSG_TRUNC makes recv report the packet's real size, so an
        // oversized packet is recognised rather than taken in part.
        iovec part{buffer, kMaxMessageSize};
        // Room for one timestamp and four descriptors; the kernel discards control data that does
        // not fit.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(4 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(client->fd, &message, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
        if (got < 0) {
            // Nothing to read, or a signal came in between: the connection stays and the notifier
            // calls again. Other errors end it.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            Drop(client);
            return;
        }
        // The time the packet was sent, so that a busy event loop here does
        // not distort the intervals between frames. Descriptors that a
        // client passed along are closed at once; no program sends any.
        qint64 sentNs = RealTimeNs();
        bool passedDescriptors = false;
        for (cmsghdr* extra = CMSG_FIRSTHDR(&message); extra != nullptr;
             extra = CMSG_NXTHDR(&message, extra)) {
            if (extra->cmsg_level != SOL_SOCKET)
                continue;
            if (extra->cmsg_type == SCM_TIMESTAMPNS && extra->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(extra), sizeof stamp);
                sentNs = qint64(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
            } else if (extra->cmsg_type == SCM_RIGHTS) {
                passedDescriptors = true;
                // cmsg_len includes the header, so that is taken off first: 8 bytes of payload are
                // two descriptors.
                const size_t count = (extra->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t k = 0; k < count; ++k) {
                    int passed = -1;
                    std::memcpy(&passed, CMSG_DATA(extra) + k * sizeof(int), sizeof passed);
                    close(passed);
                }
            }
        }
        // Zero means the peer has closed; an empty packet looks the same and also ends the
        // connection. This comes after the loop above so that passed descriptors are closed in
        // either case.
        if (got == 0) {
            Drop(client);
            return;
        }
        if (passedDescriptors) {
            Reject(client, QStringLiteral("a packet that passed file descriptors"));
            continue;
        }
        if (size_t(got) > kMaxMessageSize || (message.msg_flags & MSG_TRUNC)) {
            Reject(client, QStringLiteral("a packet of %1 bytes, more than the largest frame").arg(got));
            continue;
        }
        Handle(client, buffer, size_t(got), sentNs);
    }
}

// The first switch only refuses and the second only acts, so messageAccepted goes out for valid
// packets alone and ahead of the signal for their effect.
void PreviewServer::Handle(Client* client, const unsigned char* data, size_t size, qint64 sentNs)
{
    Message message;
    const ParseError error = Parse(data, size, message);
    if (error != ParseError::None) {
        Reject(client, QString::fromLatin1(ErrorText(error)));
        return;
    }
    switch (message.type) {
    case MsgFrame:
        // Zones count from zero here: with 2 zones, 0 and 1 pass.
        if (message.frame.zone < 0 || message.frame.zone >= zones) {
            Reject(
                client,
                QStringLiteral("a frame for zone index %1 of %2 zones").arg(message.frame.zone).arg(zones));
            return;
        }
        break;
    case MsgStatus:
        Reject(client, QStringLiteral("a status message, which only the preview sends"));
        return;
    default:
        break;
    }

    emit messageAccepted(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    switch (message.type) {
    case MsgHello:
        client->pid = message.hello.pid;
        break;
    case MsgOutputOn:
        emit outputChanged(true);
        break;
    case MsgOutputOff:
        emit outputChanged(false);
        break;
    case MsgBlackout:
        emit blackout();
        break;
    case MsgCallStats:
        emit callStatsReceived(message.callStats.calls, message.callStats.slowestCallUs);
        break;
    case MsgFrame: {
        const quint32 sequence = message.frame.sequence;
        // Unsigned subtraction survives the wrap of the counter: from 0xFFFFFFFF to 2 is a step of
        // 3, so 2 frames are lost. A step of 0 or 1 loses none, and one of 0x80000000 or more is
        // taken as a step backwards, not a loss.
        if (client->haveSequence && sequence - client->lastSequence > 1 &&
            sequence - client->lastSequence < 0x80000000u)
            framesLost += sequence - client->lastSequence - 1;
        client->haveSequence = true;
        client->lastSequence = sequence;
        // The points start 40 bytes into the buffer, aligned for BeyondPoint.
        static_assert((sizeof(Header) + sizeof(FrameHeader)) % alignof(BeyondPoint) == 0);
        emit frameReceived(message.frame.zone, reinterpret_cast<const BeyondPoint*>(message.points),
                           message.frame.pointCount, sentNs);
        break;
    }
    default:
        break;
    }
}

// Refused connections have no Client, so they share one budget. Of 25 refusals within a second, 10
// are logged and 15 counted; the first refusal after that second reports the 15.
bool PreviewServer::LogRefusal()
{
    // A client that reconnects at once when refused must not flood the log.
    if (!refusalLogWindow.isValid() || refusalLogWindow.elapsed() >= 1000) {
        if (refusalsUnlogged > 0)
            qWarning("laser-preview: refused %llu more connections",
                     static_cast<unsigned long long>(refusalsUnlogged));
        refusalLogWindow.start();
        refusalsLogged = 0;
        refusalsUnlogged = 0;
    }
    if (refusalsLogged < kLogBudget) {
        ++refusalsLogged;
        return true;
    }
    ++refusalsUnlogged;
    return false;
}

// Drops the packet but keeps the connection. The log budget works as in LogRefusal, but per
// client, and its window has been running since Accept.
void PreviewServer::Reject(Client* client, const QString& reason)
{
    ++rejected;
    if (client->logWindow.elapsed() >= 1000) {
        if (client->unlogged > 0)
            qWarning("laser-preview: dropped %llu more malformed messages from process %d",
                     static_cast<unsigned long long>(client->unlogged), client->pid);
        client->logWindow.restart();
        client->logged = 0;
        client->unlogged = 0;
    }
    if (client->logged < kLogBudget) {
        ++client->logged;
        qWarning("laser-preview: dropped a malformed message from process %d: %s", client->pid,
                 qPrintable(reason));
    } else {
        ++client->unlogged;
    }
}

// The pointer is dead once this returns. A client not in the list is ignored.
void PreviewServer::Drop(Client* client)
{
    for (auto it = clients.begin(); it != clients.end(); ++it) {
        if (it->get() != client)
            continue;
        client->notifier->setEnabled(false);
        // Drop can run inside this notifier's own signal, so the notifier may only be deleted
        // later.
        client->notifier->deleteLater();
        close(client->fd);
        clients.erase(it);
        emit clientsChanged(ClientCount());
        return;
    }
}

bool PreviewServer::SendStatus(int fd) const
{
    struct
    {
        Header header;
        Status status;
    } packet{MakeHeader(MsgStatus, sizeof(Status)), Status{build, zones}};
    // A full queue must not stall the event loop, and a peer that has gone must give an error
    // rather than a SIGPIPE that ends the preview.
    return send(fd, &packet, sizeof packet, MSG_DONTWAIT | MSG_NOSIGNAL) == ssize_t(sizeof packet);
}

void PreviewServer::SendStatus()
{
    // A program that does not read its status only misses some of it.
    for (const auto& client : clients)
        SendStatus(client->fd);
}

bool PreviewServer::ProbeRunning(int timeoutMs)
{
    std::string reason;
    const std::string path = PreviewProtocol::SocketPath(reason);
    if (path.empty())
        return false;
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_un address = Address(path);
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    bool answered = false;
    // The leading :: picks the socket call over QObject::connect.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 && peer.uid == geteuid()) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!answered) {
            // Worked out anew on each pass, so other packets cannot stretch the wait: of 200 ms,
            // 50 remain after 150. A timeout of zero or less gives false.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&wait, 1, int(left.count())) <= 0)
                break;
            unsigned char buffer[64];
            const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0)
                break;
            Message message;
            answered = Parse(buffer, size_t(got), message) == ParseError::None && message.type == MsgStatus;
        }
    }
    close(fd);
    return answered;
}
