/*
 * Runs an exit coordinator through scripted exits and checks the result through log order and
 * outcome text. ExitSteps builds the three exit callbacks: a before-stop action, an engine stop
 * that can be routed through a ConnectionLifecycle queue, and an after-stop task. Each callback
 * appends to a shared CallLog and can be made to throw. exitOutcome turns the exit task into
 * "exited" or the error text. The tests check four things: work admitted before an exit finishes
 * first, work offered after the exit starts is refused at once, a failed exit keeps the
 * coordinator exiting but can be requested again, and a queued build that comes due during an exit
 * is superseded.
 */
#include "QueuedCalls.h"
#include "engine/AppExitCoordinator.h"

#include <QTest>

namespace {

// Selects which exit step throws; None lets every step succeed.
enum class Step { None, BeforeStop, EngineStop, AfterStop };

// The name is logged before any throw, so a failing step still shows up as the last log entry,
// which the firstRun column of failedExitCanBeRequestedAgain relies on.
QCoro::Task<> logStep(QString name, std::shared_ptr<CallLog> log, bool fail) {
    log->entries << name;
    if (fail)
        throw std::runtime_error(QStringLiteral("%1 failed").arg(name).toStdString());
    co_return;
}

// Folds success and failure into one string so a single QCOMPARE can check either outcome.
QCoro::Task<QString> exitOutcome(QCoro::Task<> exit) {
    try {
        co_await exit;
        co_return QStringLiteral("exited");
    } catch (const std::exception& error) {
        co_return QString::fromUtf8(error.what());
    }
}

// The three steps of an exit; `failing` makes one of them throw.
struct ExitSteps {
    // Shared so that the copies taken in request() still write into the same log the test reads.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    Step failing = Step::None;
    // Each stop goes through the queue without an attempt, like the engine manager's stop.
    ConnectionLifecycle* queue = nullptr;

    // The lambdas capture a copy of *this, so a temporary ExitSteps can be used. The copy also
    // freezes `failing` at request time, so changing it later affects only later requests.
    QCoro::Task<QString> request(AppExitCoordinator& coordinator) {
        const auto steps = *this;
        return exitOutcome(coordinator.requestExit(
            [steps] {
                steps.log->entries << "before";
                if (steps.failing == Step::BeforeStop)
                    throw std::runtime_error("before failed");
            },
            [steps] {
                auto stop = [steps] {
                    return logStep("stop", steps.log, steps.failing == Step::EngineStop);
                };
                // Without a queue the stop runs directly. With one, it is queued with no attempt,
                // so the queue never supersedes it and it runs only after the calls ahead of it.
                if (!steps.queue)
                    return stop();
                return steps.queue->run<void>(stop);
            },
            [steps] { return logStep("after", steps.log, steps.failing == Step::AfterStop); }));
    }
};

} // namespace

class TestAppExitCoordinator : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The log here is separate from the ExitSteps log, so only the connection calls appear in it.
    void admitsOperationsUntilExit() {
        AppExitCoordinator coordinator;
        const auto log = std::make_shared<CallLog>();

        QCOMPARE(QCoro::waitFor(outcomeOf(coordinator.runConnection<int>(call("a", 1, log)))),
                 QString("1"));
        QCOMPARE(QCoro::waitFor(outcomeOf(coordinator.runConnection<int>(call("b", -1, log)))),
                 QString("b failed"));

        // The temporary ExitSteps is safe to use because request() copies it into the callbacks.
        auto exit = ExitSteps{}.request(coordinator);
        QVERIFY(coordinator.isExiting());
        auto refused = outcomeOf(coordinator.runConnection<int>(call("c", 3, log)));
        // A refusal is ready at once: the call is rejected before its function is invoked, which
        // is why "c start" never appears in the log.
        QVERIFY(refused.isReady());
        QCOMPARE(QCoro::waitFor(refused), QString("Application is exiting"));
        QCOMPARE(QCoro::waitFor(exit), QString("exited"));
        QCOMPARE(log->entries, (QStringList{"a start", "a end", "b start", "b end"}));
    }

    // The build is held on a gate, so the exit has to wait for admitted work before it stops the
    // engine.
    void exitWaitsForAdmittedWorkThenStops() {
        AppExitCoordinator coordinator;
        ExitSteps steps;
        const auto gate = Completion::create();
        auto admitted =
            outcomeOf(coordinator.runConnection<int>(call("build", 1, steps.log, gate)));

        auto first = steps.request(coordinator);
        auto second = steps.request(coordinator);
        // Only one "before" appears although two exits were requested: the second request does not
        // rerun the steps of the one in progress.
        QCOMPARE(steps.log->entries, (QStringList{"build start", "before"}));
        QVERIFY(!first.isReady());

        // Opening the gate lets the build end; only after that do stop and after run, each once,
        // and both exit requests then resolve to "exited".
        gate->complete();
        QCOMPARE(QCoro::waitFor(first), QString("exited"));
        QCOMPARE(QCoro::waitFor(second), QString("exited"));
        QCOMPARE(QCoro::waitFor(admitted), QString("1"));
        QCOMPARE(steps.log->entries,
                 (QStringList{"build start", "before", "build end", "stop", "after"}));
    }

    // A failed exit leaves the application exiting; asking again runs every step again.
    void failedExitCanBeRequestedAgain_data() {
        // firstRun lists the log up to and including the failing step, so its last entry names the
        // step whose "<name> failed" error is expected.
        QTest::addColumn<Step>("failing");
        QTest::addColumn<QStringList>("firstRun");

        QTest::newRow("before-stop fails") << Step::BeforeStop << QStringList{"before"};
        QTest::newRow("engine stop fails") << Step::EngineStop << QStringList{"before", "stop"};
        QTest::newRow("after-stop fails")
            << Step::AfterStop << QStringList{"before", "stop", "after"};
    }

    void failedExitCanBeRequestedAgain() {
        QFETCH(Step, failing);
        QFETCH(QStringList, firstRun);

        AppExitCoordinator coordinator;
        ExitSteps steps;
        steps.failing = failing;
        // Both logStep and the before callback throw "<name> failed", so the expected error can be
        // built from the last logged name.
        QCOMPARE(QCoro::waitFor(steps.request(coordinator)), firstRun.last() + " failed");
        QCOMPARE(steps.log->entries, firstRun);

        // The failure does not reset the exiting state, so new connection work is still refused.
        QVERIFY(coordinator.isExiting());
        QCOMPARE(QCoro::waitFor(outcomeOf(coordinator.runConnection<int>(call("c", 3, steps.log)))),
                 QString("Application is exiting"));

        // request() copies steps again, so this change applies to the retry.
        steps.failing = Step::None;
        steps.log->entries.clear();
        // The retry runs all three steps from the start, not only the one that failed.
        QCOMPARE(QCoro::waitFor(steps.request(coordinator)), QString("exited"));
        QCOMPARE(steps.log->entries, (QStringList{"before", "stop", "after"}));
    }

    // The build already running ends with its result; the one still queued comes due during
    // the exit and is superseded; the engine stops after both.
    void exitDuringQueuedBuilds() {
        AppExitCoordinator coordinator;
        ConnectionLifecycle lifecycle;
        ExitSteps steps;
        steps.queue = &lifecycle;
        // Both builds carry the current attempt, so only the exit can make the second one stale by
        // its turn.
        const qint64 attempt = lifecycle.beginAttempt();
        const auto gate = Completion::create();

        auto running = outcomeOf(
            coordinator.runQueued<int>(lifecycle, call("build 1", 1, steps.log, gate), attempt));
        auto queued = outcomeOf(
            coordinator.runQueued<int>(lifecycle, call("build 2", 2, steps.log), attempt));
        // The stop goes through the same lifecycle queue, so it is queued behind both builds.
        auto exit = steps.request(coordinator);
        // The gate opens only after the exit has started, so build 2 comes due during the exit. It
        // is superseded without ever logging a start.
        gate->complete();

        QCOMPARE(QCoro::waitFor(exit), QString("exited"));
        QCOMPARE(QCoro::waitFor(running), QString("1"));
        QCOMPARE(QCoro::waitFor(queued), QString("superseded"));
        QCOMPARE(steps.log->entries,
                 (QStringList{"build 1 start", "before", "build 1 end", "stop", "after"}));
    }
};

// Generates a main without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestAppExitCoordinator)
#include "test_app_exit_coordinator.moc"
