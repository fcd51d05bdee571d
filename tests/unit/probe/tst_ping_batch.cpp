#include "nodes/PingBatchRunner.h"

#include <QCoroTimer>
#include <QTest>
#include <memory>
#include <stdexcept>

namespace {

struct Load {
    int running = 0;
    int peak = 0;
};

// Yields value after delayMs; a negative value fails, zero yields nothing.
QCoro::Task<std::optional<int>> job(int value, int delayMs, std::shared_ptr<Load> load) {
    load->peak = std::max(load->peak, ++load->running);
    co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
    --load->running;
    if (value < 0)
        throw std::runtime_error("task failed");
    co_return value == 0 ? std::nullopt : std::optional(value);
}

} // namespace

class PingBatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runsFiveAtOnceAndReportsEveryFinish() {
        auto load = std::make_shared<Load>();
        QList<PingBatchRunner::Task<int>> tasks;
        // Later tasks are quicker, so finish order differs from list order.
        for (int i = 1; i <= 12; ++i)
            tasks.append([i, load] {
                return job(i == 3 ? -1 : i == 4 ? 0 : i, 10 * (14 - i), load);
            });
        QList<int> progress;

        const auto results = QCoro::waitFor(PingBatchRunner::run<int>(
            tasks, [&progress](int finished) { progress.append(finished); }));

        QCOMPARE(progress, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        QCOMPARE(load->peak, PingBatchRunner::kSlots);
        QCOMPARE(results.size(), 11); // the failed task leaves no entry
        QCOMPARE(results.count(std::nullopt), 1);
        QVERIFY(!results.contains(std::optional(3)));
        QCOMPARE(results.first(), std::optional(5)); // the quickest of the first five slots
    }

    void emptyBatchYieldsAtOnceWithoutProgress() {
        bool called = false;
        const auto results =
            QCoro::waitFor(PingBatchRunner::run<int>({}, [&called](int) { called = true; }));
        QVERIFY(results.isEmpty());
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(PingBatchTest)
#include "tst_ping_batch.moc"
