/*
 * Tests ConnectionLifecycle's numbered attempts, the per-attempt start and ready state, and its
 * serial call queue. advanceTo moves the attempt counter forward to a target number. Some tests
 * take a stale attempt number and check that it changes nothing. The queue tests hold the first
 * call on a gate, move the counter while that call is held, then release it. The log and result
 * strings then show which calls ran, in which order, and which were superseded when their turn
 * came. Failing calls hand their exception to their own awaiter and do not stop the queue.
 */
#include "QueuedCalls.h"
#include "engine/ConnectionLifecycle.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Selects the state-changing call that is issued with a stale attempt.
enum class Op { BeginStart, FinishStartReady, ClearReady };

// Calls beginAttempt until current() reaches the target. It never moves backwards, so a target at
// or below current() does nothing; for example, from 4 to 6 it begins two attempts.
void advanceTo(ConnectionLifecycle& lifecycle, qint64 attempt) {
    while (lifecycle.current() < attempt)
        lifecycle.beginAttempt();
}

} // namespace

class TestConnectionLifecycle : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void walksThroughTheAttemptStates() {
        ConnectionLifecycle lifecycle;
        QSignalSpy changed(&lifecycle, &ConnectionLifecycle::attemptChanged);

        const qint64 first = lifecycle.beginAttempt();
        // The counter starts so that the first attempt is numbered 1.
        QCOMPARE(first, 1);
        lifecycle.beginStart(first);
        QCOMPARE(lifecycle.startingAttempt(), std::optional<qint64>(first));
        QVERIFY(!lifecycle.isReady());

        lifecycle.finishStart(first, true);
        QCOMPARE(lifecycle.startingAttempt(), std::nullopt);
        QVERIFY(lifecycle.isReady());

        lifecycle.clearReady(first);
        QVERIFY(!lifecycle.isReady());

        // These calls follow a clearReady and leave state behind. The next beginAttempt must wipe
        // that state: the new attempt starts neither ready nor starting.
        lifecycle.finishStart(first, true);
        lifecycle.beginStart(first);
        const qint64 second = lifecycle.beginAttempt();
        QCOMPARE(second, 2);
        QVERIFY(!lifecycle.isReady());
        QCOMPARE(lifecycle.startingAttempt(), std::nullopt);
        // Two emissions in all, and the last one carries the new attempt number, matching the two
        // beginAttempt calls.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1).at(0).value<qint64>(), second);
    }

    // A late update from a replaced attempt must not touch the current one.
    void staleAttemptChangesNothing_data() {
        QTest::addColumn<Op>("op");
        // currentIsStarting chooses whether the current attempt is mid-start or already ready when
        // the stale call arrives.
        QTest::addColumn<bool>("currentIsStarting");

        QTest::newRow("beginStart while running") << Op::BeginStart << false;
        QTest::newRow("finishStart while starting") << Op::FinishStartReady << true;
        QTest::newRow("clearReady while running") << Op::ClearReady << false;
    }

    void staleAttemptChangesNothing() {
        QFETCH(Op, op);
        QFETCH(bool, currentIsStarting);

        ConnectionLifecycle lifecycle;
        // Beginning a second attempt makes this one stale.
        const qint64 stale = lifecycle.beginAttempt();
        const qint64 current = lifecycle.beginAttempt();
        lifecycle.beginStart(current);
        if (!currentIsStarting)
            lifecycle.finishStart(current, true);
        // A snapshot taken before the stale call, so the checks below can show it changed nothing.
        const auto starting = lifecycle.startingAttempt();
        const bool ready = lifecycle.isReady();

        switch (op) {
        case Op::BeginStart:
            lifecycle.beginStart(stale);
            break;
        case Op::FinishStartReady:
            lifecycle.finishStart(stale, true);
            break;
        case Op::ClearReady:
            lifecycle.clearReady(stale);
            break;
        }

        QCOMPARE(lifecycle.startingAttempt(), starting);
        QCOMPARE(lifecycle.isReady(), ready);
        QCOMPARE(lifecycle.current(), current);
    }

    // Calls run strictly in submission order; supersession is decided when a call's turn comes.
    void queuesCallsInOrder_data() {
        // The rows give the counter when calls are queued, each call's attempt, and the counter
        // set while call 1 is held. Row one traces: calls carry 4, 4, 5; the counter moves 4→5
        // during call 1, so call 2 (attempt 4) is stale at its turn while call 3 (attempt 5)
        // matches.
        QTest::addColumn<qint64>("counterAtSubmission");
        QTest::addColumn<QList<qint64>>("attempts"); // 0: the call carries no attempt
        QTest::addColumn<qint64>("counterOnceFirstRuns");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("attempt replaced while the first runs")
            << qint64(4) << QList<qint64>{4, 4, 5} << qint64(5)
            << QStringList{"1", "superseded", "3"};
        QTest::newRow("calls without attempt are never superseded")
            << qint64(4) << QList<qint64>{0, 0} << qint64(6) << QStringList{"1", "2"};
        // Attempt 5 is ahead of the counter when submitted but current by its turn, so it runs;
        // submission does not reject future attempts.
        QTest::newRow("attempt that became current by its turn runs")
            << qint64(4) << QList<qint64>{4, 5} << qint64(5) << QStringList{"1", "2"};
        // Attempt 3 is already stale when submitted, yet it waits behind call 1. Its start is
        // never logged.
        QTest::newRow("stale from the start is superseded without running")
            << qint64(4) << QList<qint64>{0, 3} << qint64(4) << QStringList{"1", "superseded"};
    }

    void queuesCallsInOrder() {
        QFETCH(qint64, counterAtSubmission);
        QFETCH(QList<qint64>, attempts);
        QFETCH(qint64, counterOnceFirstRuns);
        QFETCH(QStringList, expected);

        ConnectionLifecycle lifecycle;
        advanceTo(lifecycle, counterAtSubmission);
        const auto log = std::make_shared<CallLog>();
        const auto gate = Completion::create();

        std::vector<QCoro::Task<QString>> outcomes;
        QStringList expectedLog;
        // Only call 1 gets the gate. The expected log lists the start and end of each call that is
        // not superseded, back to back, because calls run one at a time.
        for (int i = 0; i < attempts.size(); ++i) {
            const auto name = QString::number(i + 1);
            const auto attempt =
                attempts[i] ? std::optional<qint64>(attempts[i]) : std::optional<qint64>();
            outcomes.push_back(outcomeOf(
                lifecycle.run<int>(call(name, i + 1, log, i == 0 ? gate : nullptr), attempt)));
            if (expected[i] != "superseded")
                expectedLog << name + " start" << name + " end";
        }

        // Only call 1 has started although the later calls have no gate, which shows the queue is
        // strictly serial.
        QCOMPARE(log->entries, QStringList{"1 start"});
        // The counter moves while call 1 is held, so staleness is judged at each call's turn
        // rather than at submission.
        advanceTo(lifecycle, counterOnceFirstRuns);
        gate->complete();

        QStringList results;
        for (auto& outcome : outcomes)
            results << QCoro::waitFor(outcome);
        QCOMPARE(results, expected);
        QCOMPARE(log->entries, expectedLog);
    }

    // Call 1's exception reaches only its own awaiter. Call 2 and a call queued afterwards still
    // run.
    void failurePassesThroughAndTheQueueMovesOn() {
        ConnectionLifecycle lifecycle;
        const auto log = std::make_shared<CallLog>();
        const auto gate = Completion::create();

        auto failing = outcomeOf(lifecycle.run<int>(call("1", -1, log, gate)));
        auto next = outcomeOf(lifecycle.run<int>(call("2", 2, log)));
        gate->complete();

        QCOMPARE(QCoro::waitFor(failing), QString("1 failed"));
        QCOMPARE(QCoro::waitFor(next), QString("2"));
        QCOMPARE(QCoro::waitFor(outcomeOf(lifecycle.run<int>(call("3", 3, log)))), QString("3"));
    }
};

// Generates a main without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestConnectionLifecycle)
#include "test_connection_lifecycle.moc"
