// The real MIDI path: RtMidi over a JACK server that this test starts, with a
// virtual port of the test feeding the layer.
#include "midi.h"
#include "midirecorder.h"
#include "rtmidiplatform.h"

#include <RtMidi.h>
#include <jack/jack.h>

#include <QtTest>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <memory>

namespace {

// Both tests give their RtMidi client this name, and the port searches match listed names by this
// prefix, so the clients and the searches must keep sharing it.
const std::string kFeedClient = "rallyxon-test-feed";

// Whether a client can reach the server now.
bool serverAnswers(const QByteArray& name)
{
    // JackNoStartServer makes the probe fail when no server runs, where libjack might otherwise
    // start one itself. JackServerName makes the call read the trailing name argument.
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        "rallyxon-probe", JackOptions(JackNoStartServer | JackServerName), &status, name.constData());
    if (!client)
        return false;
    jack_client_close(client);
    return true;
}

// A failed probe is an expected answer here, and libjack would otherwise report each one while the
// server starts.
void silentJackErrors(const char*) {}

} // namespace

class TestMidiJack : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QProcess> server;
    QByteArray serverName;

    // Does nothing without a server, so the skip paths can call it and cleanupTestCase can call it
    // again. A server that ignores terminate() for 3 s is killed.
    void stopServer()
    {
        if (!server)
            return;
        if (server->state() != QProcess::NotRunning) {
            server->terminate();
            if (!server->waitForFinished(3000)) {
                server->kill();
                server->waitForFinished(3000);
            }
        }
        server.reset();
    }

    // The layer's input number of the test's virtual output port.
    static int feedDevice()
    {
        // Matches a prefix because the listed name can hold more than the client's name. The index
        // found is the number that open() takes, and -1 means no match.
        for (unsigned n = 0; n < inputDeviceCount(); ++n) {
            if (inputDeviceName(int(n)).startsWith(QString::fromStdString(kFeedClient)))
                return int(n);
        }
        return -1;
    }

private slots:
    void initTestCase()
    {
        // The test process reaches its own server through libjack's variable;
        // the program itself reads none.
        serverName = qgetenv("JACK_DEFAULT_SERVER");
        if (serverName.isEmpty())
            QSKIP("JACK_DEFAULT_SERVER names no server for this test");
        const QString jackd = QStandardPaths::findExecutable(QStringLiteral("jackd"));
        if (jackd.isEmpty())
            QSKIP("jackd is not installed");
        jack_set_error_function(&silentJackErrors);
        // A server already answering to this name would end the wait below at once, without
        // showing that the one started here came up.
        if (serverAnswers(serverName))
            QSKIP("a JACK server of this name already runs");

        server = std::make_unique<QProcess>();
        // Puts jackd's error output into what readAll() returns for the skip message.
        server->setProcessChannelMode(QProcess::MergedChannels);
        // The server dies with the test, even when the test crashes.
        server->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // The dummy driver needs no sound hardware, and without realtime scheduling no special
        // privileges are needed.
        server->start(jackd, {QStringLiteral("-n"), QString::fromUtf8(serverName),
                              QStringLiteral("--no-realtime"), QStringLiteral("-d"), QStringLiteral("dummy"),
                              QStringLiteral("-p"), QStringLiteral("256")});
        if (!server->waitForStarted(5000)) {
            stopServer();
            QSKIP("jackd cannot be started here");
        }
        QDeadlineTimer deadline(10000);
        // A started process is not yet a server that accepts clients, so this probes until one
        // gets in, jackd exits or 10 s pass.
        while (!serverAnswers(serverName)) {
            if (server->state() == QProcess::NotRunning) {
                // Read before stopServer(), which destroys the QProcess and its buffered output.
                const QString output = QString::fromLocal8Bit(server->readAll()).trimmed();
                stopServer();
                QSKIP(qPrintable(QStringLiteral("jackd cannot run here: ") + output));
            }
            if (deadline.hasExpired()) {
                stopServer();
                QSKIP("jackd did not answer within 10 s");
            }
            // Runs the event loop, through which QProcess learns that jackd has exited; a plain
            // sleep would leave state() unchanged.
            QTest::qWait(50);
        }
        setMidiPlatform(makeRtMidiPlatform(RtMidiApi::Jack));
    }

    // Also runs after a skipped initTestCase or a failed test, which returns early and can leave
    // midiInLeft open. The device closes and the platform goes before the server they use.
    void cleanupTestCase()
    {
        midiInLeft.stop();
        midiInLeft.close();
        setMidiPlatform(nullptr);
        stopServer();
    }

    void messagesArriveInOrderOnTheDriversThread()
    {
        RtMidiOut feed(RtMidi::UNIX_JACK, kFeedClient);
        feed.openVirtualPort("feed");
        const int device = feedDevice();
        QVERIFY2(device >= 0, "the feed port is not listed");
        QCOMPARE(midiInLeft.open(unsigned(device), nullptr), MidiCode::NoError);
        QVERIFY(midiInLeft.openDeviceName().startsWith(QString::fromStdString(kFeedClient)));
        QCOMPARE(midiInLeft.start(), MidiCode::NoError);

        MidiRecorder recorder;
        // Four messages go out but three are expected: the five-byte system-exclusive one must not
        // reach the recorder, while the single byte 0xFE arrives with both data bytes 0.
        const std::vector<std::vector<unsigned char>> sent{
            {0x90, 60, 100}, {0xF0, 0x7D, 0x01, 0x02, 0xF7}, {0xB3, 7, 64}, {0xFE}};
        // Copies each message, since sendMessage() takes a pointer to a non-const vector.
        for (std::vector<unsigned char> message : sent)
            feed.sendMessage(&message);

        QTRY_COMPARE_WITH_TIMEOUT(recorder.count(), std::size_t(3), 5000);
        // Time for anything else that might follow.
        QTest::qWait(200);
        const std::vector<MidiRecorder::Message> expected{
            {0, 0x90, 60, 100}, {0, 0xB3, 7, 64}, {0, 0xFE, 0, 0}};
        QCOMPARE(recorder.taken(), expected);
        for (QThread* thread : recorder.emitters())
            QVERIFY(thread != QThread::currentThread());

        // Nothing flows once the device is stopped.
        midiInLeft.stop();
        std::vector<unsigned char> late{0xB0, 1, 2};
        feed.sendMessage(&late);
        QTest::qWait(200);
        // Zero because taken() emptied the recorder above, so a late message would show up as 1.
        QCOMPARE(recorder.count(), std::size_t(0));
        QCOMPARE(midiInLeft.close(), MidiCode::NoError);
    }

    void outputSendsEachMessageWithItsLength()
    {
        RtMidiIn sink(RtMidi::UNIX_JACK, kFeedClient);
        // RtMidi drops system-exclusive, timing and active sensing messages by default; without
        // this the 0xF8 below would never arrive.
        sink.ignoreTypes(false, false, false);
        sink.openVirtualPort("sink");
        int port = -1;
        for (unsigned n = 0; n < outputDeviceCount(); ++n) {
            if (outputDeviceName(int(n)).startsWith(QString::fromStdString(kFeedClient)))
                port = int(n);
        }
        QVERIFY2(port >= 0, "the sink port is not listed");

        MidiDevOut out;
        QCOMPARE(out.open(unsigned(port)), MidiCode::NoError);
        QCOMPARE(out.sendShortMessage(0xB0, 7, 99), MidiCode::NoError);
        // Program change has one data byte, so 0x55 must not be sent: three bytes go in and {0xC1,
        // 5} comes out. 0xD2 likewise loses its 7, and 0xF8 both data bytes.
        QCOMPARE(out.sendShortMessage(0xC1, 5, 0x55), MidiCode::NoError);
        QCOMPARE(out.sendShortMessage(0xD2, 100, 7), MidiCode::NoError);
        QCOMPARE(out.sendShortMessage(0xF2, 1, 2), MidiCode::NoError);
        QCOMPARE(out.sendShortMessage(0xF8, 0x12, 0x34), MidiCode::NoError);
        // Neither a data byte nor system-exclusive starts a short message.
        QCOMPARE(out.sendShortMessage(0x45, 1, 2), MidiCode::InvalidParameter);
        QCOMPARE(out.sendShortMessage(0xF0, 1, 2), MidiCode::InvalidParameter);

        std::vector<std::vector<unsigned char>> received;
        QDeadlineTimer deadline(5000);
        // getMessage() does not block and leaves the vector empty when nothing waits. If the
        // deadline passes first, the shorter list fails the comparison below.
        while (received.size() < 5 && !deadline.hasExpired()) {
            std::vector<unsigned char> message;
            sink.getMessage(&message);
            if (message.empty())
                QTest::qWait(10);
            else
                received.push_back(message);
        }
        const std::vector<std::vector<unsigned char>> expected{
            {0xB0, 7, 99}, {0xC1, 5}, {0xD2, 100}, {0xF2, 1, 2}, {0xF8}};
        QCOMPARE(received, expected);
        QCOMPARE(out.close(), MidiCode::NoError);
    }
};

QTEST_GUILESS_MAIN(TestMidiJack)
#include "tst_midijack.moc"
