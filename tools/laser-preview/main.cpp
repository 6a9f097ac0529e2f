// laser-preview: plays the laser-show application's part on a machine
// without one. It answers the SDK stand-in (libBEYONDIOx64.so) as ready,
// shows the frames it receives and records them as ILDA files.

#include "previewcore.h"
#include "previewserver.h"
#include "previewwindow.h"
#include "signalwatcher.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QTextStream>
#include <QUdpSocket>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Looks only at the environment and opens no connection; a variable that is set but empty counts
// as unset. It has to be asked before QApplication is built, because Qt ends the process itself
// when it finds no usable display.
bool HasDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0')
        return true; // the user chose a platform; Qt says whether it works
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// An option that is absent succeeds and leaves value at its default, so calls can be chained with
// ||. On failure value has already been overwritten, with 0 if the text was no number; main reads
// it afterwards to word its hint about zones.
bool ParseCount(const QCommandLineParser& parser, const QString& name, int low, int high, int& value)
{
    if (!parser.isSet(name))
        return true;
    bool ok = false;
    value = parser.value(name).toInt(&ok);
    if (ok && value >= low && value <= high)
        return true;
    std::fprintf(stderr, "laser-preview: --%s must be a number from %d to %d\n", qPrintable(name), low, high);
    return false;
}

// Leaves out the options that QApplication takes for itself (-geometry,
// -platform, -style...), which it removes only once it exists; the preview's
// own options are checked before that.
QStringList WithoutQtOptions(const QStringList& arguments)
{
    static const QStringList withValue = {"platform",
                                          "platformpluginpath",
                                          "platformtheme",
                                          "plugin",
                                          "qwindowgeometry",
                                          "qwindowicon",
                                          "qwindowtitle",
                                          "session",
                                          "style",
                                          "stylesheet",
                                          "display",
                                          "geometry",
                                          "name",
                                          "title",
                                          "visual",
                                          "ncols",
                                          "im",
                                          "inputstyle",
                                          "qmljsdebugger"};
    static const QStringList flags = {"reverse", "widgetcount", "nograb", "dograb", "sync", "cmap"};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        QString name = argument;
        // The program name and everything without a leading dash stay. That keeps the values of
        // the preview's own options, such as the file name after --record.
        if (i == 0 || !name.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        // Qt takes its options with one dash or two, so "-style" and "--style" both become "style"
        // for the lookup.
        name.remove(0, name.startsWith(QLatin1String("--")) ? 2 : 1);
        const bool inlineValue = name.contains(QLatin1Char('='));
        name = name.section(QLatin1Char('='), 0, 0);
        if (withValue.contains(name)) {
            // "-style fusion" drops two arguments, "-style=fusion" only one. If the value is
            // missing at the end of the line, the index just passes the end and the loop stops.
            if (!inlineValue)
                ++i;
            continue;
        }
        if (!flags.contains(name))
            kept << argument;
    }
    return kept;
}

// Options written "--idn=host:port" become "--idn host:port": the address
// is optional, which the parser cannot express.
QStringList SplitIdnValue(const QStringList& arguments)
{
    QStringList split;
    for (const QString& argument : arguments) {
        // The prefix has six characters, hence mid(6). The parser knows --idn as an option without
        // a value and would reject the "=" form; split in two, the address turns into a positional
        // argument, which main picks up.
        if (argument.startsWith(QLatin1String("--idn="))) {
            split << QStringLiteral("--idn") << argument.mid(6);
        } else {
            split << argument;
        }
    }
    return split;
}

// True when an IDN unit on host:port answers a scan within timeoutMs.
bool ProbeIdn(const QHostAddress& host, quint16 port, int timeoutMs)
{
    QUdpSocket socket;
    // Keeps a proxy set for the whole application from being applied to the probe.
    socket.setProxy(QNetworkProxy::NoProxy);
    // The local address must be of the same family as the target, or the datagram could not be
    // sent. Port 0 lets the system choose one, so the probe does not compete for the unit's own
    // port.
    if (!socket.bind(host.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                      : QHostAddress::AnyIPv4,
                     0))
        return false;
    // The length is given because the second byte is zero and would otherwise end the string. The
    // last two bytes are expected back in the reply, which ties an answer to this scan.
    const QByteArray scan("\x10\x00\x52\x58", 4);
    socket.writeDatagram(scan, host, port);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < timeoutMs) {
        // Each wait gets only the time that is left. The lower bound of 1 matters: the clock may
        // pass the limit between the two readings, and Qt takes a timeout of -1 as waiting without
        // end.
        if (!socket.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - waited.elapsed()))))
            continue;
        while (socket.hasPendingDatagrams()) {
            const QByteArray reply = socket.receiveDatagram().data();
            // Datagrams of another size, type or echo are dropped and the wait goes on, so
            // unrelated traffic neither passes for a unit nor ends the probe early.
            if (reply.size() == 44 && uchar(reply[0]) == 0x11 && reply.mid(2, 2) == scan.mid(2, 2))
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stands in for the laser-show application: answers the SDK stand-in library as ready, "
                       "shows the frames it receives and records them as ILDA files."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("headless"), QStringLiteral("No window: answer, record and count only.")},
        {QStringLiteral("build"), QStringLiteral("Build number to report (default 1700)."),
         QStringLiteral("N")},
        {QStringLiteral("zones"), QStringLiteral("Number of zones to report (default 1)."),
         QStringLiteral("N")},
        {QStringLiteral("zone"), QStringLiteral("Zone to show and record, from 1 (default 1)."),
         QStringLiteral("N")},
        {QStringLiteral("record"), QStringLiteral("Record the zone's frames to FILE (ILDA format 5)."),
         QStringLiteral("FILE")},
        {QStringLiteral("record-fps"),
         QStringLiteral("Keep N frames a second in recordings, for players that replay at N frames a "
                        "second (default: every frame the game sends, about 111 a second)."),
         QStringLiteral("N")},
        {QStringLiteral("stats"),
         QStringLiteral(
             "Print statistics on standard output at the end (SIGUSR1 starts the IDN figures anew).")},
        {QStringLiteral("journal"), QStringLiteral("Write every accepted message to FILE (for tests)."),
         QStringLiteral("FILE")},
        {QStringLiteral("running"),
         QStringLiteral("Exit with 0 if a laser-preview of this user answers (with --idn: if an IDN unit "
                        "answers on the address), else 1.")},
        {QStringLiteral("idn"),
         QStringLiteral("Receive IDN-Stream over UDP instead of the SDK stand-in, on the address given after "
                        "it (host:port, default 127.0.0.1:7255; port 0 takes any free port).")},
    });

    // The options are checked before anything needs a display, so that a
    // mistyped one is named as such wherever the preview runs.
    QStringList arguments;
    // Collected by hand, since QCoreApplication::arguments() needs an application object and none
    // exists yet.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // parse() only reports a mistake, where process() would end the program itself and would need
    // the application object. Options meant for Qt are taken out first, or they would be named as
    // unknown.
    if (!parser.parse(SplitIdnValue(WithoutQtOptions(arguments)))) {
        std::fprintf(stderr, "laser-preview: %s (laser-preview --help lists the options)\n",
                     qPrintable(parser.errorText()));
        return 2;
    }
    PreviewCore::Options options;
    QStringList positional = parser.positionalArguments();
    options.idn = parser.isSet(QStringLiteral("idn"));
    if (options.idn && !positional.isEmpty()) {
        QString error;
        if (!PreviewCore::ParseIdnAddress(positional.first(), &options.idnHost, &options.idnPort, &error)) {
            std::fprintf(stderr, "laser-preview: --idn: %s\n", qPrintable(error));
            return 2;
        }
        positional.removeFirst();
    }
    if (!positional.isEmpty()) {
        std::fprintf(stderr,
                     "laser-preview: unexpected argument \"%s\" (laser-preview --help lists the options)\n",
                     qPrintable(positional.first()));
        return 2;
    }

    int zone = 1;
    // The order counts: zones has to be read and checked before zone, whose upper limit it is. The
    // first bad option ends the chain, so a single message is printed.
    if (!ParseCount(parser, QStringLiteral("build"), 1, 999999, options.build) ||
        !ParseCount(parser, QStringLiteral("zones"), 1, PreviewCore::kMaxZones, options.zones) ||
        !ParseCount(parser, QStringLiteral("record-fps"), 1, 1000, options.recordFps))
        return 2;
    if (!ParseCount(parser, QStringLiteral("zone"), 1, options.zones, zone)) {
        // Here zone still holds the refused number. "--zone 3" with the default of one zone first
        // prints the range 1 to 1, then this hint to add --zones 3. Numbers above kMaxZones get no
        // hint, since no --zones value could offer them.
        if (zone > options.zones && zone <= PreviewCore::kMaxZones)
            std::fprintf(stderr, "laser-preview: it reports %d %s; add --zones %d to offer zone %d\n",
                         options.zones, options.zones == 1 ? "zone" : "zones", zone, zone);
        return 2;
    }
    // Users count zones from 1, PreviewCore from 0.
    options.zone = zone - 1;
    options.journalPath = parser.value(QStringLiteral("journal"));

    // --running and --help show no window either, so they must work on a machine without a
    // display; parse() has not acted on --help.
    const bool headless = parser.isSet(QStringLiteral("headless")) ||
                          parser.isSet(QStringLiteral("running")) || parser.isSet(QStringLiteral("help"));
    if (!headless && !HasDisplay()) {
        std::fprintf(stderr,
                     "laser-preview: no display found (DISPLAY is not set); run it under a virtual X "
                     "server with \"xvfb-run -a laser-preview\", or use \"laser-preview --headless\".\n");
        return 2;
    }
    // Declared before core and window so that it is destroyed after them; their timers and sockets
    // need a living application object. It receives the original argc and argv, from which
    // QApplication takes its own options.
    std::unique_ptr<QCoreApplication> app;
    if (headless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("laser-preview"));
    // showHelp ends the process, so nothing below runs.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    // Answered before any core is started, so the probe never takes the address it is asking
    // about. Port 0 cannot be probed and stands for the default port here.
    if (parser.isSet(QStringLiteral("running"))) {
        if (options.idn)
            return ProbeIdn(options.idnHost, options.idnPort == 0 ? Idn::kPort : options.idnPort, 1000) ? 0
                                                                                                        : 1;
        return PreviewServer::ProbeRunning(1000) ? 0 : 1;
    }

    PreviewCore core(options);
    QString error;
    // From here on failures return 1; 2 is kept for mistakes in the options.
    if (!core.Start(&error)) {
        std::fprintf(stderr, "laser-preview: %s\n", qPrintable(error));
        return 1;
    }
    if (parser.isSet(QStringLiteral("record")) &&
        !core.StartRecording(parser.value(QStringLiteral("record")), options.zone, &error)) {
        std::fprintf(stderr, "laser-preview: cannot record to %s: %s\n",
                     qPrintable(parser.value(QStringLiteral("record"))), qPrintable(error));
        return 1;
    }
    if (core.IdnMode())
        qInfo("laser-preview: ready on %s (receiving IDN-Stream)", qPrintable(core.IdnAddress()));
    else
        qInfo("laser-preview: ready on %s (build %d, %d %s)", qPrintable(core.SocketPath()), core.Build(),
              core.Zones(), core.Zones() == 1 ? "zone" : "zones");

    SignalWatcher watcher(nullptr, {SIGINT, SIGTERM, SIGUSR1});
    // SIGINT and SIGTERM only leave the event loop, so that the code after exec() still completes
    // the recording and prints the statistics. SIGUSR1 lets the program run on.
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, app.get(), [&core](int number) {
        if (number == SIGUSR1)
            core.ResetIdnStats();
        else
            QCoreApplication::quit();
    });

    std::unique_ptr<PreviewWindow> window;
    if (!headless) {
        window = std::make_unique<PreviewWindow>(&core);
        window->show();
    }
    const int result = app->exec();
    // The window holds a pointer to core and goes first, before StopRecording emits its last
    // stateChanged.
    window.reset();

    // True as well when nothing was being recorded, so the exit code then stays that of the event
    // loop. A file that could not be completed turns it into 1.
    const bool recorded = core.StopRecording();
    if (parser.isSet(QStringLiteral("stats"))) {
        QTextStream out(stdout);
        out << core.StatsReport();
        out.flush();
    }
    return recorded ? result : 1;
}
