// The real program ended by a signal, as a terminal's Ctrl+C, its closing or
// a service manager does it: it leaves through its ordinary shutdown, exit
// code 0, with the sensitivities stored; killed outright, it has stored them
// already.
#include "receiverthread.h"
#include "settingsfile.h"
#include "tempworkdir.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

class TestQuitSignals : public QObject
{
    Q_OBJECT

private slots:
    void signalEndsTheProgramInOrder_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP (the terminal closed)") << SIGHUP;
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
        start(program, dir.filePath(QStringLiteral("sdk.log")));
        // The first load has run once the control modes are stored and checked.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral(".pong.bak")), 20000);

        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        const QMap<QString, QString> stored = Stored();
        QCOMPARE(stored.value("SensL"), QStringLiteral("300"));
        QCOMPARE(stored.value("SensR"), QStringLiteral("512"));
        QCOMPARE(stored.value("ControlModeLeft"), QStringLiteral("MIDI"));

        // The laser-show application is left with output off, then the instance goes.
        QFile log(dir.filePath(QStringLiteral("sdk.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> calls = log.readAll().trimmed().split('\n');
        QVERIFY(calls.size() >= 2);
        QCOMPARE(calls.at(calls.size() - 2).split(' ').first(), QByteArray("ldbDisableLaserOutput"));
        QCOMPARE(calls.last().split(' ').first(), QByteArray("ldbDestroy"));
    }

    // A program killed outright has stored what changed: a stored
    // sensitivity out of range is taken clamped and stored at once.
    void changedSensitivitySurvivesAKill()
    {
        TempWorkDir dir;
        {
            QFile file(QStringLiteral(".pong"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nSensL=1000\n");
        }
        QProcess program;
        start(program);
        QTRY_COMPARE_WITH_TIMEOUT(Stored().value("SensL"), QStringLiteral("768"), 20000);
        program.kill();
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(Stored().value("SensL"), QStringLiteral("768"));
    }

    // Started to outlive its terminal, as nohup does it: a hang-up leaves it
    // running.
    void ignoredHangUpStaysIgnored()
    {
        TempWorkDir dir;
        QProcess program;
        struct sigaction ignore = {};
        struct sigaction previous = {};
        ignore.sa_handler = SIG_IGN;
        QCOMPARE(::sigaction(SIGHUP, &ignore, &previous), 0);
        start(program); // the child inherits the ignored hang-up
        ::sigaction(SIGHUP, &previous, nullptr);
        // The first load has run once the control modes are stored.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QStringLiteral(".pong.bak")), 20000);

        QCOMPARE(::kill(pid_t(program.processId()), SIGHUP), 0);
        QVERIFY(!program.waitForFinished(1000));
        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
    }

    // With a network projector as the output, the signal's shutdown ends its
    // session properly: the projector hears the close, nothing times out.
    void signalClosesTheProjectorSession_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    void signalClosesTheProjectorSession()
    {
        QFETCH(int, signalNumber);
        TempWorkDir dir;
        IdnReceiver::Options options;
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
        start(program);
        QTRY_VERIFY_WITH_TIMEOUT(receiver.Stats().samples > 3000, 20000);
        QCOMPARE(receiver.Stats().activeSessions, 1);

        QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(receiver.Stats().sessionsClosed, uint64_t(1), 3000);
        QCOMPARE(receiver.Stats().sessionsTimedOut, uint64_t(0));
        QCOMPARE(receiver.Stats().litSamples, uint64_t(0));
    }

private:
    // `sdkLog`: where the SDK double logs its calls, none when empty.
    static void start(QProcess& program, const QString& sdkLog = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (!sdkLog.isEmpty())
            env.insert(QStringLiteral("SDKDOUBLE_LOG"), sdkLog);
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(RALLYXON_PATH), {});
        QVERIFY(program.waitForStarted());
    }
    static QMap<QString, QString> Stored()
    {
        QFile file(QStringLiteral(".pong"));
        return file.open(QIODevice::ReadOnly) ? SettingsFile::Parse(file.readAll()).values
                                              : QMap<QString, QString>();
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "tst_quitsignals.moc"
