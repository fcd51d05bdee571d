/*
 * Tests HomePageVM's request paths against a fake backend made of two coroutines that give
 * scripted answers and record every report sent. backendOf wraps one shared FakeBackend into the
 * view model's Backend pair. Each test follows the same steps: script the fake, build the view
 * model, run one coroutine to completion with QCoro::waitFor, then check both the fake's record
 * and the view model's state. The cases cover the area list fetch, sending a ping report with a
 * single retry, and how the selector's result feeds the countdown and the pending report.
 */
#include "viewmodel/HomePageVM.h"

#include <QCoroTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

// The backend as the view model sees it: scripted answers, recorded reports.
struct FakeBackend {
    // Answer to the area list call; left empty, the call returns no result.
    std::optional<ResultAreaEntity> areaList;
    // When set, the area list call throws ApiException with code 3 after its delay, and the view
    // model must pass that to onError.
    bool areaListFails = false;
    // Number of report calls still to fail. Each call checks and then decrements it, so 1 fails
    // only the first send and 5 fails every send a test makes.
    int reportFailures = 0;
    // Every report handed to the backend. It is appended before the delay and before any failure,
    // so failed attempts are counted too.
    QList<ReqReportPingEntity> sent;
};

QCoro::Task<std::optional<ResultAreaEntity>> fakeAreaList(std::shared_ptr<FakeBackend> fake) {
    // The 1 ms sleep makes the answer arrive later through the event loop, not inline with the
    // call.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (fake->areaListFails)
        throw ApiException(3, QStringLiteral("服务繁忙"));
    co_return fake->areaList;
}

QCoro::Task<> fakeReport(std::shared_ptr<FakeBackend> fake, ReqReportPingEntity report) {
    fake->sent.append(report);
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    // Post-decrement: with a value of 1 the first call sees 1 and throws, the second sees 0 and
    // returns. The counter then goes below zero, but it never rises above zero again.
    if (fake->reportFailures-- > 0)
        throw ApiException(-1, QStringLiteral("网络异常"));
}

// Both lambdas capture the shared_ptr, so the fake stays alive for as long as either callable or a
// pending coroutine holds it.
HomePageVM::Backend backendOf(std::shared_ptr<FakeBackend> fake) {
    return {[fake] { return fakeAreaList(fake); },
            [fake](ReqReportPingEntity report) { return fakeReport(fake, std::move(report)); }};
}

// One area holding one node with nodeId 3, the same id someReport uses, so sent reports can be
// checked against it.
ResultAreaEntity someAreas() {
    NodeInfoEntity node;
    node.nodeId = 3;
    AreaInfoEntity area;
    area.nodes = QList<NodeInfoEntity>{node};
    ResultAreaEntity areas;
    areas.videoAll = QList<AreaInfoEntity>{area};
    return areas;
}

ReqReportPingEntity someReport() {
    ReqReportPingEntity report;
    report.nodeId = 3;
    report.mill = 41;
    report.count = 5;
    return report;
}

} // namespace

class HomeVmRequestsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows say whether the fake has a result and whether the call throws. A failing call that has
    // a result must still store nothing.
    void getAreaList_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("fails");
        QTest::newRow("present result is stored and handed on") << true << false;
        QTest::newRow("absent result calls neither") << false << false;
        QTest::newRow("failure goes to onError") << true << true;
    }
    void getAreaList() {
        QFETCH(bool, present);
        QFETCH(bool, fails);
        auto fake = std::make_shared<FakeBackend>();
        if (present)
            fake->areaList = someAreas();
        fake->areaListFails = fails;
        // The first argument is a predicate on a qint64 that accepts every value here.
        HomePageVM vm([](qint64) { return true; }, backendOf(fake));
        int successes = 0;
        std::optional<qint64> errorCode;

        QCoro::waitFor(vm.getAreaList([&](const ResultAreaEntity&) { ++successes; },
                                      [&](const ApiException& e) { errorCode = e.code; }));

        // Only a present, non-failing answer is stored and passed to onSuccess. An absent result
        // calls neither callback.
        const bool stored = present && !fails;
        QCOMPARE(successes, stored ? 1 : 0);
        QCOMPARE(errorCode, fails ? std::optional<qint64>(3) : std::nullopt);
        // areaList() gives a pointer that stays null until a result is stored.
        QCOMPARE(vm.areaList() != nullptr, stored);
        if (stored)
            QCOMPARE(*vm.areaList(), someAreas());
    }

    // Columns: the mode set on the view model, how many sends fail, the expected number of sends,
    // whether the pending report remains afterwards, and the mode every sent report must carry.
    void reportPing_data() {
        QTest::addColumn<int>("proxyMode");
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("sends");
        QTest::addColumn<bool>("keptAfter");
        QTest::addColumn<qint64>("sentMode");
        QTest::newRow("success keeps the report") << 1 << 0 << 1 << true << qint64(1);
        QTest::newRow("legacy global mode is sent as 2") << 21 << 0 << 1 << true << qint64(2);
        // A successful first send leaves the pending report in place. A failed first send clears
        // it whether or not the retry succeeds. With five failures there are still only two sends.
        QTest::newRow("one failure: one retry") << 0 << 1 << 2 << false << qint64(0);
        QTest::newRow("failing retry is not retried again") << 2 << 5 << 2 << false << qint64(2);
    }
    void reportPing() {
        QFETCH(int, proxyMode);
        QFETCH(int, failures);
        QFETCH(int, sends);
        QFETCH(bool, keptAfter);
        QFETCH(qint64, sentMode);
        auto fake = std::make_shared<FakeBackend>();
        fake->reportFailures = failures;
        HomePageVM vm([](qint64) { return true; }, backendOf(fake));
        // Shortens the wait before the retry so the test takes milliseconds.
        vm.setReportRetryDelay(std::chrono::milliseconds(1));
        vm.setProxyMode(proxyMode);
        // pendingPingReport() returns a reference, so this sets the report that reportPing will
        // send.
        vm.pendingPingReport() = someReport();

        QCoro::waitFor(vm.reportPing());

        QCOMPARE(fake->sent.size(), sends);
        // Every attempt, retries included, must carry nodeId 3 from the pending report, type 0 and
        // the mode derived from proxyMode.
        for (const ReqReportPingEntity& report : fake->sent) {
            QCOMPARE(report.nodeId, qint64(3));
            QCOMPARE(report.type, qint64(0));
            QCOMPARE(report.mode, sentMode);
        }
        QCOMPARE(vm.pendingPingReport().has_value(), keptAfter);
    }

    // With no pending report, reportPing returns without calling the backend.
    void noPendingReportSendsNothing() {
        auto fake = std::make_shared<FakeBackend>();
        HomePageVM vm([](qint64) { return true; }, backendOf(fake));
        QCoro::waitFor(vm.reportPing());
        QVERIFY(fake->sent.isEmpty());
    }

    void selectionProgressDrivesTheCountdown() {
        auto fake = std::make_shared<FakeBackend>();
        // The third argument is a pinger that answers any node with 20 ms over 5 counts, copying
        // the node's id, address and port into the model.
        HomePageVM vm(
            [](qint64) { return true; }, backendOf(fake),
            [](NodeInfoEntity node, qint64) -> QCoro::Task<std::optional<PingModelEntity>> {
                PingModelEntity model;
                model.nodeId = node.nodeId;
                model.nodeIP = node.nodeIP;
                model.pingPort = node.pingPort;
                model.mill = 20;
                model.count = 5;
                co_return model;
            });
        ResultAreaEntity areas = someAreas();
        (*areas.videoAll)[0].nodes->first().nodeIP = QStringLiteral("10.0.0.3");
        (*areas.videoAll)[0].nodes->first().pingPort = 9000;
        vm.setAreaList(areas);
        QSignalSpy spy(&vm, &HomePageVM::countdownCountChanged);

        // Runs the selector over the one-node list with the view model's proxy mode, "CN" and 1.
        QCoro::waitFor(
            vm.selector()._getShortestPing(vm.areaList(), vm.proxyMode(), QStringLiteral("CN"), 1));

        // After the run, the countdown reads 80 and has changed exactly once, and the measured 20
        // ms is now in the pending ping report.
        QCOMPARE(vm.countdownCount(), 80);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(vm.pendingPingReport()->mill, qint64(20));
    }
};

QTEST_GUILESS_MAIN(HomeVmRequestsTest)
#include "tst_home_vm_requests.moc"
