// Once streaming, the sender's work of a tick allocates nothing: every
// operator new is counted, and so is every malloc where no sanitizer supplies
// its own.
#include "idnsenderrig.h"

#include <QTest>

#include "allocationcounter.h"

using AllocationCounter::allocations;
using AllocationCounter::counting;

class TestIdnSenderAlloc : public QObject
{
    Q_OBJECT

private slots:
    void hookCounts() { QVERIFY(AllocationCounter::SeesOperatorNew()); }

    void steadyStreaming_data()
    {
        QTest::addColumn<bool>("discrete");
        QTest::newRow("continuous") << false;
        QTest::newRow("discrete, fragmented frames") << true;
    }
    void steadyStreaming()
    {
        QFETCH(bool, discrete);
        IdnSenderOptions options;
        options.mode = discrete ? IdnSenderOptions::Mode::Discrete : IdnSenderOptions::Mode::Continuous;
        SenderRig rig(options, false);
        rig.source.picture.resize(600);
        rig.sender.SetOutputEnabled(true);
        rig.sender.Open();
        rig.answer = 0;
        rig.RunFor(100'000);
        QCOMPARE(rig.sender.Status().state, DacStatus::State::Streaming);

        // Three seconds, with acknowledges asked for and answered and
        // configurations among them.
        const int64_t before = rig.writtenBytes;
        allocations = 0;
        counting = true;
        rig.RunFor(3'000'000);
        counting = false;
        QCOMPARE(allocations.load(), 0L);
        QVERIFY(rig.writtenBytes - before > 3 * 30000 * 7);
    }
};

QTEST_GUILESS_MAIN(TestIdnSenderAlloc)
#include "tst_idnsender_alloc.moc"
