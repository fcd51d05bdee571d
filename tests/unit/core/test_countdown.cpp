/*
 * Checks CountDownUtils with a 1 ms period. A run is expected to pass tickHandler 59 down to 1 and
 * then 60, leaving count() at 60. Starts made during a run must be ignored, while a start after
 * the end or after closeCountDown begins a fresh run.
 */
#include "core/CountDownUtils.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// A whole run has 60 ticks: 59 entries from 59 down to 1, then 60 as the count returns to its
// start.
QList<int> fullRun() {
    QList<int> ticks;
    for (int count = 59; count >= 1; --count)
        ticks << count;
    return ticks << 60;
}

} // namespace

class TestCountDown : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Extra starts while a countdown runs must neither add a timer nor restart the count.
    void runsOneCountdownAtATime_data() {
        QTest::addColumn<int>("extraStartAfterTicks");

        // -1 never equals a list size, so this row never starts a second time.
        QTest::newRow("single start") << -1;
        QTest::newRow("second start before the first tick") << 0;
        QTest::newRow("second start mid-run") << 30;
    }

    void runsOneCountdownAtATime() {
        QFETCH(int, extraStartAfterTicks);

        CountDownUtils countDown(1ms);
        QList<int> ticks;
        countDown.tickHandler = [&](int count) {
            ticks << count;
            // The size is at least 1 here, so the 0 row makes its second start just after the
            // first one below instead.
            if (ticks.size() == extraStartAfterTicks)
                countDown.startCountDown();
        };

        countDown.startCountDown();
        if (extraStartAfterTicks == 0)
            countDown.startCountDown();

        QTRY_COMPARE(ticks.size(), 60);
        QCOMPARE(ticks, fullRun());
        QCOMPARE(countDown.count(), 60);
        // A leftover timer would keep ticking past the end.
        QTest::qWait(20);
        QCOMPARE(ticks.size(), 60);
    }

    void restartsAfterTheEndAndAfterClose() {
        CountDownUtils countDown(1ms);
        QList<int> ticks;
        countDown.tickHandler = [&](int count) { ticks << count; };

        countDown.startCountDown();
        QTRY_COMPARE(ticks.size(), 60);

        ticks.clear();
        countDown.startCountDown();
        // Waiting for three ticks makes sure the close lands in the middle of a run.
        QTRY_VERIFY(ticks.size() >= 3);
        countDown.closeCountDown();
        QCOMPARE(countDown.count(), 60);
        const auto ticksAtClose = ticks;
        QTest::qWait(20);
        QCOMPARE(ticks, ticksAtClose);

        ticks.clear();
        countDown.startCountDown();
        // value(0) gives 0 while the list is empty, so this waits for the first tick; a first tick
        // of 59 shows the close reset the count rather than pausing it.
        QTRY_COMPARE(ticks.value(0), 59);
    }
};

QTEST_GUILESS_MAIN(TestCountDown)
#include "test_countdown.moc"
