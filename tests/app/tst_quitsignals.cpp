// The real program ended by a signal, as a terminal's Ctrl+C or a service
// manager does it: it leaves through its ordinary shutdown, exit code 0,
// with the sensitivities stored.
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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("SDKDOUBLE_LOG"), dir.filePath(QStringLiteral("sdk.log")));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(RALLYXON_PATH), {});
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

        // The laser-show application is left with output off, then the instance goes.
        QFile log(dir.filePath(QStringLiteral("sdk.log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> calls = log.readAll().trimmed().split('\n');
        QVERIFY(calls.size() >= 2);
        QCOMPARE(calls.at(calls.size() - 2).split(' ').first(), QByteArray("ldbDisableLaserOutput"));
        QCOMPARE(calls.last().split(' ').first(), QByteArray("ldbDestroy"));
    }
};

QTEST_GUILESS_MAIN(TestQuitSignals)
#include "tst_quitsignals.moc"
