// libBEYONDIOx64.so: a stand-in for the laser-show application's SDK library
// that hands everything to a running laser-preview of the same user.
//
// Every entry point returns at once: a worker thread owns the connection
// (connecting, reading the preview's status, noticing its loss), and the
// callers only read atomics or make one non-blocking send. A frame that the
// socket cannot take right now is dropped, so nothing queues up in here.

#include "beyondsdk.h"
#include "previewprotocol.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace PreviewProtocol;
using Clock = std::chrono::steady_clock;

// How often a missing preview is looked for, and how long a silent one
// counts as still answering (it reports its status every 100 ms).
constexpr int kRetryMs = 100;
constexpr int64_t kStaleNs = 1'000'000'000;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Result codes of ldbSendFrame (the program ignores them).
constexpr int32_t kSent = 0;
constexpr int32_t kNotConnected = -1;
constexpr int32_t kBadArguments = -2;
constexpr int32_t kDropped = -3;

class Link
{
public:
    static Link& Instance()
    {
        static Link link;
        return link;
    }

    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    ~Link()
    {
        if (!worker.joinable())
            return;
        // What the program sees of the stand-in's promise to return at once.
        std::fprintf(stderr,
                     "BEYOND stand-in: %llu calls, %llu over 1 ms (%llu of them waiting), slowest %u us\n",
                     static_cast<unsigned long long>(totalCalls.load()),
                     static_cast<unsigned long long>(callsOver1ms.load()),
                     static_cast<unsigned long long>(callsWaited.load()), slowestEverUs.load());
        stopping.store(true);
        const char byte = 0;
        [[maybe_unused]] const auto written = write(wake[1], &byte, 1);
        worker.join();
        close(wake[0]);
        close(wake[1]);
        if (fd.load() >= 0)
            close(fd.load());
    }

    int32_t Ready() const
    {
        return connected.load() && build.load() > 0 && NowNs() - lastHeardNs.load() < kStaleNs ? 1 : 0;
    }
    int32_t Connected() const { return connected.load() ? 1 : 0; }
    int32_t Build() const { return Ready() ? build.load() : 0; }
    int32_t Zones() const { return Ready() ? zones.load() : 0; }

    // The output state must not be lost to a momentarily full socket: the
    // worker sends the latest wish again until it went out.
    void SetOutput(bool on)
    {
        wantedOutput.store(on ? 1 : 0);
        outputPending.store(true);
        if (SendOutput())
            return;
        Wake();
    }

    void SendControl(MessageType type)
    {
        const Header header = MakeHeader(type, 0);
        Send(&header, sizeof header, nullptr, 0);
    }

    int32_t SendFrame(int32_t mode, int32_t zone, int32_t option, int32_t count, const BeyondPoint* points,
                      int32_t scanRate, int32_t last)
    {
        const uint32_t sequence = nextSequence.fetch_add(1);
        if (count < 0 || count > kMaxFramePoints || (count > 0 && points == nullptr))
            return kBadArguments;
        if (!connected.load())
            return kNotConnected;
        struct
        {
            Header header;
            FrameHeader frame;
        } head{};
        const size_t pointBytes = size_t(count) * sizeof(BeyondPoint);
        head.header = MakeHeader(MsgFrame, uint32_t(sizeof(FrameHeader) + pointBytes));
        head.frame = FrameHeader{mode, zone, option, scanRate, last, sequence, count};
        static_assert(sizeof head == sizeof(Header) + sizeof(FrameHeader));
        return Send(&head, sizeof head, points, pointBytes) ? kSent : kDropped;
    }

    // Times one entry-point call; reported to the preview once a second.
    class CallTimer
    {
    public:
        CallTimer() : start(NowNs()), voluntarySwitches(VoluntarySwitches()) {}
        ~CallTimer()
        {
            Link& link = Link::Instance();
            const auto us = uint32_t((NowNs() - start) / 1000);
            link.calls.fetch_add(1);
            link.totalCalls.fetch_add(1);
            if (us >= 1000) {
                link.callsOver1ms.fetch_add(1);
                // A slow call that gave up the processor itself waited for
                // something; otherwise the scheduler took the processor away.
                if (VoluntarySwitches() != voluntarySwitches)
                    link.callsWaited.fetch_add(1);
            }
            RaiseTo(link.slowestCallUs, us);
            RaiseTo(link.slowestEverUs, us);
        }
        CallTimer(const CallTimer&) = delete;
        CallTimer& operator=(const CallTimer&) = delete;

    private:
        static long VoluntarySwitches()
        {
            rusage usage{};
            getrusage(RUSAGE_THREAD, &usage);
            return usage.ru_nvcsw;
        }

        static void RaiseTo(std::atomic<uint32_t>& slowest, uint32_t us)
        {
            uint32_t seen = slowest.load();
            while (us > seen && !slowest.compare_exchange_weak(seen, us)) {
            }
        }

        int64_t start;
        long voluntarySwitches;
    };

private:
    Link()
    {
        if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
            std::fprintf(stderr, "BEYOND stand-in: cannot create a pipe: %s\n", std::strerror(errno));
            return;
        }
        worker = std::thread([this] { Run(); });
    }

    void Wake()
    {
        const char byte = 0;
        [[maybe_unused]] const auto written = write(wake[1], &byte, 1);
    }

    // One non-blocking send of a whole packet, or nothing.
    bool Send(const void* head, size_t headSize, const void* body, size_t bodySize)
    {
        iovec parts[2] = {{const_cast<void*>(head), headSize}, {const_cast<void*>(body), bodySize}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = bodySize > 0 ? 2 : 1;
        // Announce the use before reading fd, so that the worker, which
        // clears fd before it waits for the users to leave, never closes a
        // descriptor that is being sent on.
        senders.fetch_add(1);
        const int socket = fd.load();
        const bool sent = socket >= 0 && sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL) ==
                                             ssize_t(headSize + bodySize);
        senders.fetch_sub(1);
        return sent;
    }

    // One thread at a time sends the latest wish and looks again before it
    // leaves, so an older wish never overtakes a newer one. A thread that
    // finds the turn taken leaves its wish to the worker.
    bool SendOutput()
    {
        if (outputTurn.test_and_set())
            return false;
        bool sent = true;
        while (sent && outputPending.exchange(false)) {
            const Header header = MakeHeader(wantedOutput.load() == 1 ? MsgOutputOn : MsgOutputOff, 0);
            if (!Send(&header, sizeof header, nullptr, 0)) {
                outputPending.store(true);
                sent = false;
            }
        }
        outputTurn.clear();
        return sent;
    }

    void Connect()
    {
        if (path.empty())
            return;
        const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0)
            return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ucred peer{};
        socklen_t peerSize = sizeof peer;
        if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != geteuid()) {
            close(s);
            return;
        }
        fd.store(s);
        build.store(0);
        zones.store(0);
        connected.store(true);
        struct
        {
            Header header;
            Hello hello;
        } hello{MakeHeader(MsgHello, sizeof(Hello)), Hello{int32_t(getpid())}};
        Send(&hello, sizeof hello, nullptr, 0);
    }

    void Disconnect()
    {
        connected.store(false);
        build.store(0);
        zones.store(0);
        const int old = fd.exchange(-1);
        while (senders.load() > 0)
            std::this_thread::yield();
        close(old);
    }

    // Reads what the preview sent; false when the connection is gone.
    bool Receive()
    {
        for (;;) {
            unsigned char buffer[64];
            const ssize_t got = recv(fd.load(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0)
                return false;
            if (got < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            Message message;
            if (Parse(buffer, size_t(got), message) == ParseError::None && message.type == MsgStatus &&
                message.status.build > 0) {
                build.store(message.status.build);
                zones.store(message.status.zones > 0 ? message.status.zones : 0);
                lastHeardNs.store(NowNs());
            }
        }
    }

    void ReportCalls()
    {
        struct
        {
            Header header;
            CallStats stats;
        } report{MakeHeader(MsgCallStats, sizeof(CallStats)),
                 CallStats{calls.exchange(0), slowestCallUs.exchange(0)}};
        Send(&report, sizeof report, nullptr, 0);
    }

    void Run()
    {
        std::string error;
        path = SocketPath(error);
        if (path.empty())
            std::fprintf(stderr, "BEYOND stand-in: %s\n", error.c_str());
        int64_t lastReport = NowNs();
        // No new link before this time.
        int64_t retryAtNs = 0;
        while (!stopping.load()) {
            if (fd.load() < 0 && NowNs() >= retryAtNs)
                Connect();
            const bool linked = fd.load() >= 0;
            pollfd waits[2] = {{wake[0], POLLIN, 0}, {fd.load(), POLLIN, 0}};
            if (linked && outputPending.load())
                waits[1].events |= POLLOUT;
            const int count = linked ? 2 : 1;
            if (poll(waits, nfds_t(count), kRetryMs) < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
            if (waits[0].revents & POLLIN) {
                char drain[64];
                while (read(wake[0], drain, sizeof drain) > 0) {
                }
            }
            if (!linked || stopping.load())
                continue;
            if ((waits[1].revents & (POLLHUP | POLLERR | POLLNVAL)) || !Receive()) {
                // A link that ends before any status came was refused (the
                // preview has all the programs it takes) or the preview is on
                // its way out: trying again at once would only spin.
                if (build.load() == 0)
                    retryAtNs = NowNs() + int64_t{kRetryMs} * 1'000'000;
                Disconnect();
                continue;
            }
            SendOutput();
            if (NowNs() - lastReport >= 1'000'000'000) {
                lastReport = NowNs();
                ReportCalls();
            }
        }
    }

    std::thread worker;
    int wake[2] = {-1, -1};
    std::string path; // written once by the worker before it uses it
    std::atomic<bool> stopping{false};

    // Only the worker sets and closes fd; callers send on it without a lock
    // (a preempted lock holder would stall them), counted in senders.
    std::atomic<int> fd{-1};
    std::atomic<int> senders{0};

    std::atomic<bool> connected{false};
    std::atomic<int32_t> build{0};
    std::atomic<int32_t> zones{0};
    std::atomic<int64_t> lastHeardNs{0};
    std::atomic<int> wantedOutput{0};
    std::atomic<bool> outputPending{false};
    std::atomic_flag outputTurn = ATOMIC_FLAG_INIT;
    std::atomic<uint32_t> nextSequence{0};
    std::atomic<uint32_t> calls{0};
    std::atomic<uint32_t> slowestCallUs{0}; // since the last report
    std::atomic<uint64_t> totalCalls{0};
    std::atomic<uint64_t> callsOver1ms{0};
    std::atomic<uint64_t> callsWaited{0};
    std::atomic<uint32_t> slowestEverUs{0};
};

using Timed = Link::CallTimer;

// The worker starts as the library is loaded: by the program's first call it
// has usually found the preview, and no call pays for starting a thread.
[[gnu::constructor]] void StartWithLibrary()
{
    Link::Instance();
}

// What each entry point that takes nothing does. The calls that reach the
// link are timed; ldbGetDllVersion gives the stand-in's own version, and the
// entry points that the program never calls answer 0: the preview has no
// projectors apart from its zones, no images of its own and no timeline.
int32_t Answer(BeyondSdk::EntryPoint entry)
{
    switch (entry) {
    case BeyondSdk::ldbCreate: {
        Timed timed;
        Link::Instance().SendControl(MsgCreate);
        return 0;
    }
    case BeyondSdk::ldbDestroy: {
        Timed timed;
        Link::Instance().SendControl(MsgDestroy);
        return 0;
    }
    case BeyondSdk::ldbGetDllVersion:
        return 1;
    case BeyondSdk::ldbBeyondExeStarted: {
        Timed timed;
        return Link::Instance().Connected();
    }
    case BeyondSdk::ldbBeyondExeReady: {
        Timed timed;
        return Link::Instance().Ready();
    }
    case BeyondSdk::ldbGetBeyondVersion: {
        Timed timed;
        return Link::Instance().Build();
    }
    case BeyondSdk::ldbEnableLaserOutput: {
        Timed timed;
        Link::Instance().SetOutput(true);
        return 0;
    }
    case BeyondSdk::ldbDisableLaserOutput: {
        Timed timed;
        Link::Instance().SetOutput(false);
        return 0;
    }
    case BeyondSdk::ldbBlackout: {
        Timed timed;
        Link::Instance().SendControl(MsgBlackout);
        return 0;
    }
    case BeyondSdk::ldbGetProjectorCount:
    case BeyondSdk::ldbGetZoneCount: {
        Timed timed;
        return Link::Instance().Zones();
    }
    default:
        return 0;
    }
}

} // namespace

#define STANDIN_PLAIN(name)                                                                                  \
    BEYOND_SDK_EXPORT int32_t BEYOND_SDK_CALL name()                                                         \
    {                                                                                                        \
        return Answer(BeyondSdk::name);                                                                      \
    }
BEYOND_SDK_PLAIN_ENTRY_POINTS(STANDIN_PLAIN)
#undef STANDIN_PLAIN

BEYOND_SDK_EXPORT int32_t BEYOND_SDK_CALL ldbSendFrame(int32_t mode, int32_t zone, int32_t option,
                                                       const char* /*imageName*/, int32_t count,
                                                       const BeyondPoint* points, void* /*reserved*/,
                                                       int32_t scanRate, int32_t last)
{
    Timed timed;
    return Link::Instance().SendFrame(mode, zone, option, count, points, scanRate, last);
}

// Checked against the binding's function-pointer types.
static_assert(std::is_same_v<decltype(&ldbSendFrame), BeyondSdk::SendFrameFn>);
static_assert(std::is_same_v<decltype(&ldbCreate), BeyondSdk::PlainFn>);
