// The real program ended by a signal, as a terminal's Ctrl+C or a service
// manager does it: it leaves through its ordinary shutdown, exit code 0,
// with the sensitivities stored.
#include "receiverthread.h"
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {
// The program in the current folder, drawing off screen.
void Start(QProcess& program)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(RALLYXON_PATH), {});
}
} // namespace

class TestQuitSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalEndsTheProgramInOrder_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    void signalEndsTheProgramInOrder()
    {
        QFETCH(int, signalNumber);
        TempWorkDir dir;
        {
            QFile file(QStringLiteral(".pong"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nSensL=300\nControlModeLeft=MIDI\n");
        }
        QProcess program;
        Start(program);
        QVERIFY(program.waitForStarted());
        // The first load has run once the control modes are stored and checked.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral(".pong.bak")), 20000);

        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QFile file(QStringLiteral(".pong"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QMap<QString, QString> stored = SettingsFile::Parse(file.readAll()).values;
        QCOMPARE(stored.value("SensL"), QStringLiteral("300"));
        QCOMPARE(stored.value("SensR"), QStringLiteral("512"));
        QCOMPARE(stored.value("ControlModeLeft"), QStringLiteral("MIDI"));
    }

    // With a network projector as the output, the signal's shutdown ends its
    // session properly: the projector hears the close, nothing times out.
    void signalClosesTheProjectorSession_data() { signalEndsTheProgramInOrder_data(); }
    void signalClosesTheProjectorSession()
    {
        QFETCH(int, signalNumber);
        TempWorkDir dir;
        Idn::Receiver::Options options;
        options.port = 0;
        ReceiverThread receiver(options);
        QVERIFY2(receiver.Started(), qPrintable(receiver.Error()));
        {
            QFile file(QStringLiteral(".pong"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("[General]\nLaserOutput=IDN\nLaserOutputAddress=127.0.0.1:%1\n")
                           .arg(receiver.Port())
                           .toLatin1());
        }
        QProcess program;
        Start(program);
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(receiver.Stats().samples > 3000, 20000);
        QCOMPARE(receiver.Stats().activeSessions, 1);

        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.Stats().sessionsClosed, uint64_t(1), 3000);
        QCOMPARE(receiver.Stats().sessionsTimedOut, uint64_t(0));
        QCOMPARE(receiver.Stats().litSamples, uint64_t(0));
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "tst_quitsignals.moc"
