// Where the binding looks for the SDK library: this executable is built into a
// folder that also holds the full double. Run once without LD_LIBRARY_PATH (the
// copy beside the executable is found) and once with LD_LIBRARY_PATH naming the
// folder of the variant that lacks an entry point (that one wins, and the
// binding does not go on looking).

#include "badbey.h"
#include "sdkdouble.h"

#include <QTest>

class TestBadBeyAppDir : public QObject
{
    Q_OBJECT

private slots:
    void searchOrder();
};

void TestBadBeyAppDir::searchOrder()
{
    const bool pathToLacking = qEnvironmentVariable("LD_LIBRARY_PATH").contains(QLatin1String("lacking"));
    SdkDouble sdk;
    QVERIFY(sdk.isLoaded());
    sdk.reset();
    BadBey bey;
    QCOMPARE(bey.dllLoaded, !pathToLacking);
    if (pathToLacking) {
        QTest::ignoreMessage(QtDebugMsg, "DLL Not found");
        QCOMPARE(bey.ConnectBeyond(), -2);
    } else {
        QCOMPARE(bey.ConnectBeyond(), 1620);
        QCOMPARE(sdk.entryCalls(BeyondSdk::ldbCreate), 1);
    }
}

QTEST_GUILESS_MAIN(TestBadBeyAppDir)
#include "tst_badbey_appdir.moc"
