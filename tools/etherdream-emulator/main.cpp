// etherdream-emulator: one Ether Dream DAC on 127.0.0.1 until SIGINT or
// SIGTERM, then its counters on standard output. SIGUSR1 reboots it, so that
// the time a client needs to have points playing again can be measured;
// --estop-at and --overheat-at raise the DAC's own faults at set times, so
// that a client's reaction to them can be.

#include "etherdreamemulator.h"
#include "signalwatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>

namespace {

// A whole number of milliseconds from 0 to 1000, when the option is given.
bool ParseMs(const QCommandLineParser& parser, const QString& name, int& ms)
{
    // An absent option counts as success and leaves ms alone, so the caller's default stands.
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    // toInt gives 0 for text that is not a number, and 0 is a valid value here, so ok has to be
    // tested too.
    if (!ok || value < 0 || value > 1000) {
        std::fprintf(stderr, "etherdream-emulator: --%s wants 0 to 1000 ms, not \"%s\"\n", qPrintable(name),
                     qPrintable(parser.value(name)));
        return false;
    }
    ms = value;
    return true;
}

bool ParsePort(const QCommandLineParser& parser, const QString& name, quint16& port)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    const uint value = parser.value(name).toUInt(&ok);
    // toUInt refuses a minus sign, and the limit makes the narrowing to quint16 below lossless. 0
    // is let through, as both port options give it a meaning.
    if (!ok || value > 65535) {
        std::fprintf(stderr, "etherdream-emulator: --%s wants a port from 0 to 65535, not \"%s\"\n",
                     qPrintable(name), qPrintable(parser.value(name)));
        return false;
    }
    port = quint16(value);
    return true;
}

// A fault raised from the DAC's side: at a time after the start, and let go
// at a later one (never, if not given).
struct FaultTimes
{
    // Both are milliseconds after the start; -1 means not given, which ScheduleFault recognises by
    // the sign.
    qint64 raiseMs = -1;
    qint64 releaseMs = -1;
};

// Used both to declare the options and to read them back, so the two places cannot drift apart.
const QString kEstopAt = QStringLiteral("estop-at");
const QString kOverheatAt = QStringLiteral("overheat-at");

// Has to run before parser.process, which would otherwise reject these options as unknown and end
// the program.
void AddFaultOptions(QCommandLineParser& parser)
{
    parser.addOptions({
        {kEstopAt,
         QStringLiteral("Holds its e-stop input from SEC seconds after the start (the button pressed), "
                        "released at the second SEC if given; a 'c' clears the stop only after that."),
         QStringLiteral("SEC[:SEC]")},
        {kOverheatAt,
         QStringLiteral("Over temperature from SEC seconds after the start, cooled down at the second SEC if "
                        "given; a 'c' clears the stop only after that."),
         QStringLiteral("SEC[:SEC]")},
    });
}

// Reads "2.5:4" as raise at 2500 ms and release at 4000 ms. On a refusal times may be half filled,
// so the caller must not use it then.
bool ParseFaultTimes(const QCommandLineParser& parser, const QString& name, FaultTimes& times)
{
    if (!parser.isSet(name))
        return true;
    const QStringList parts = parser.value(name).split(QLatin1Char(':'));
    const auto seconds = [](const QString& text, qint64& ms) {
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (!ok || !(value >= 0 && value <= 86400))
            return false;
        // Cuts off fractions of a millisecond.
        ms = qint64(value * 1000);
        return true;
    };
    // split returns at least one part, even for an empty value, so parts[0] exists. The times are
    // compared after rounding down to milliseconds: "1.0001:1.0009" gives 1000 twice and is
    // refused, because the release must come later than the raise.
    if (parts.size() > 2 || !seconds(parts[0], times.raiseMs) ||
        (parts.size() == 2 && (!seconds(parts[1], times.releaseMs) || times.releaseMs <= times.raiseMs))) {
        std::fprintf(stderr, "etherdream-emulator: --%s wants SEC or SEC:LATER_SEC, not \"%s\"\n",
                     qPrintable(name), qPrintable(parser.value(name)));
        return false;
    }
    return true;
}

// The times count from this call. The lambdas copy raise, since the function passed in is gone by
// the time the timers fire, and context drops the timers if it is destroyed first.
void ScheduleFault(QObject* context, const FaultTimes& times, const std::function<void(bool)>& raise)
{
    if (times.raiseMs < 0)
        return;
    QTimer::singleShot(std::chrono::milliseconds(times.raiseMs), context, [raise] { raise(true); });
    if (times.releaseMs >= 0)
        QTimer::singleShot(std::chrono::milliseconds(times.releaseMs), context, [raise] { raise(false); });
}

QString Ms(qint64 ns)
{
    // Nanoseconds as milliseconds with one decimal: 12,340,000 becomes "12.3".
    return QString::number(double(ns) / 1e6, 'f', 1);
}

// Turns one snapshot of the counters into lines of "name: value". A dash stands for a value that
// has no meaning in this run, to keep it apart from a measured 0.
QString Report(const EtherDreamEmulator::Counters& c, int reboots)
{
    QString text;
    QTextStream out(&text);
    // The rate at the moment of the largest fullness is not kept: at the
    // fastest rate it played, the time is the least it can have been.
    std::uint32_t fastest = 0;
    // Stays 0 when no rate was recorded; the lines below test for that before they divide by it.
    for (const std::uint32_t rate : c.rates)
        fastest = std::max(fastest, rate);
    out << "connections: " << c.connections << "\n";
    out << "refused connections: " << c.refusedConnections << "\n";
    out << "rate: " << c.rate << "\n";
    out << "fastest rate: " << fastest << "\n";
    out << "points played: " << c.pointsPlayed << "\n";
    out << "lit points played: " << c.litPointsPlayed << "\n";
    out << "lit points while stopped: " << c.litWhileExpectedDark << "\n";
    out << "clear e-stop commands: " << c.clearTimesNs.size() << "\n";
    out << "faults raised: " << c.faultsRaised << "\n";
    // Before the first fault there is nothing to count from, so a 0 here would look like a good
    // result.
    out << "lit points after the latest fault: "
        << (c.faultsRaised > 0 ? QString::number(c.litAfterFault) : QStringLiteral("-")) << "\n";
    out << "underflows: " << c.underflows << "\n";
    out << "largest fullness: " << c.maxFullness << "\n";
    // Points at the fastest rate as time: 1799 points at 30000 a second are 60.0 ms. The factor
    // 1000.0 comes first, so that the division is not done in integers.
    out << "largest fullness ms: "
        << (fastest > 0 ? QString::number(1000.0 * c.maxFullness / fastest, 'f', 1) : QStringLiteral("-"))
        << "\n";
    // The sum over the samples gives mean points, then time: 900000 over 1000 samples is 900
    // points, or 30.0 ms at 30000 a second. Both divisors are checked first.
    out << "mean fullness ms: "
        << (fastest > 0 && c.fullnessSamples > 0
                ? QString::number(1000.0 * c.fullnessSum / double(c.fullnessSamples) / fastest, 'f', 1)
                : QStringLiteral("-"))
        << "\n";
    out << "overfull data commands: " << c.dataOverfull << "\n";
    out << "longest emulator stall ms: " << Ms(c.longestStallNs) << "\n";
    out << "reboots: " << reboots << "\n";
    // A number appears only if points played at or after the latest reboot. A time left from
    // before it would give a negative span, so that case prints a dash, as does a run without a
    // reboot.
    out << "reboot to playing ms: "
        << (c.lastRebootNs >= 0 && c.playingAfterRebootNs >= c.lastRebootNs
                ? Ms(c.playingAfterRebootNs - c.lastRebootNs)
                : QStringLiteral("-"))
        << "\n";
    return text;
}

} // namespace

// Returns 2 for a bad option value, 1 when the emulator cannot listen and 0 after a normal end
// with the report.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("etherdream-emulator"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("One Ether Dream DAC on 127.0.0.1 until SIGINT or SIGTERM, then its counters. SIGUSR1 "
                       "reboots it; SIGUSR2 says from then on that the output must be dark (lit points "
                       "played after it are counted)."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Stream port (default 7765; 0 takes a free one)."),
         QStringLiteral("N")},
        {QStringLiteral("broadcast-port"),
         QStringLiteral("Port its broadcasts go to on 127.0.0.1 (default 7654; 0 sends none)."),
         QStringLiteral("N")},
        {QStringLiteral("capacity"), QStringLiteral("Points its buffer holds (default 1799)."),
         QStringLiteral("N")},
        {QStringLiteral("boot-ms"),
         QStringLiteral("After a reboot it leaves connections unanswered for N ms (default 0)."),
         QStringLiteral("N")},
        {QStringLiteral("reply-delay"),
         QStringLiteral("A slow link: each answer comes MS ms after its command left the host, half of it "
                        "on the way to the DAC (default 0)."),
         QStringLiteral("MS")},
        {QStringLiteral("jitter"),
         QStringLiteral("The round trip varies by up to MS ms either way, never reordering (default 0)."),
         QStringLiteral("MS")},
    });
    AddFaultOptions(parser);
    parser.process(app);

    EtherDreamEmulator::Options options;
    // Set before the options are read, because the parse functions write only when an option is
    // given.
    options.port = etherdream::kStreamPort;
    options.broadcastPort = etherdream::kBroadcastPort;
    options.ownDevicePriority = true;
    if (!ParsePort(parser, QStringLiteral("port"), options.port) ||
        !ParsePort(parser, QStringLiteral("broadcast-port"), options.broadcastPort) ||
        !ParseMs(parser, QStringLiteral("reply-delay"), options.replyDelayMs) ||
        !ParseMs(parser, QStringLiteral("jitter"), options.replyJitterMs))
        return 2;
    if (parser.isSet(QStringLiteral("capacity"))) {
        bool ok = false;
        // Writes into the options directly; a bad value does no harm, as the program ends before
        // they are used.
        options.capacity = parser.value(QStringLiteral("capacity")).toInt(&ok);
        if (!ok || options.capacity < etherdream::kSmallestCapacity || options.capacity > 65535) {
            std::fprintf(stderr, "etherdream-emulator: --capacity wants %d to 65535 points\n",
                         etherdream::kSmallestCapacity);
            return 2;
        }
    }

    FaultTimes estop, overheat;
    if (!ParseFaultTimes(parser, kEstopAt, estop) || !ParseFaultTimes(parser, kOverheatAt, overheat))
        return 2;

    // Passed to every reboot; 0 means that connections are answered again without an added wait.
    int bootMs = 0;
    if (parser.isSet(QStringLiteral("boot-ms"))) {
        bool ok = false;
        bootMs = parser.value(QStringLiteral("boot-ms")).toInt(&ok);
        if (!ok || bootMs < 0 || bootMs > 60000) {
            std::fprintf(stderr, "etherdream-emulator: --boot-ms wants 0 to 60000\n");
            return 2;
        }
    }

    EtherDreamEmulator dac(options);
    // Done before the faults are scheduled, so their times count from a DAC that is already
    // listening.
    if (!dac.Start()) {
        std::fprintf(stderr, "etherdream-emulator: cannot listen on 127.0.0.1:%u\n", unsigned(options.port));
        return 1;
    }
    // Lit points count as faults only once SIGUSR2 says the output is off.
    dac.SetExpectDark(false);
    // Goes to standard error like the other messages, so that standard output holds the report
    // alone.
    std::fprintf(stderr, "etherdream-emulator: %s listening on %s\n", qPrintable(dac.Id()),
                 qPrintable(dac.Address()));

    ScheduleFault(&app, estop, [&dac](bool on) { dac.SetEmergencyStopInput(on); });
    ScheduleFault(&app, overheat, [&dac](bool on) { dac.SetOverTemperature(on); });

    // Counted here rather than in the emulator. It is declared before the watcher, so it outlives
    // the handler that refers to it.
    int reboots = 0;
    SignalWatcher watcher(nullptr, {SIGINT, SIGTERM, SIGUSR1, SIGUSR2});
    // Despite its name, the signal reports all four numbers given to the watcher, so the handler
    // has to tell them apart. It captures by reference, which holds because these locals live
    // until main returns.
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app, [&](int number) {
        if (number == SIGUSR1) {
            ++reboots;
            dac.Reboot(bootMs);
        } else if (number == SIGUSR2) {
            // Nothing sets this back: once SIGUSR2 has come, the output is expected to be dark for
            // the rest of the run, also after a reboot.
            dac.SetExpectDark(true);
        } else {
            // SIGINT and SIGTERM end up here. quit only ends the event loop, so main goes on to
            // print the report.
            QCoreApplication::quit();
        }
    });
    app.exec();

    QTextStream out(stdout);
    // Taken after the loop has ended, so the handlers and fault timers above no longer run and the
    // figures are final.
    out << Report(dac.Snapshot(), reboots);
    return 0;
}
