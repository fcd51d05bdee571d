/*
 * Runs BestNodeSelector::_getShortestPing against scripted probe answers and checks which nodes
 * get probed, which one wins, the ranked runners-up, the extra game nodes, the pending ping
 * report, the scores written back into the area list and the progress reported. Harness wires the
 * selector to a ProbeScript so no network is used, and each run blocks through QCoro::waitFor.
 * Further tests cover tag deduplication, a newer run replacing an older one, and runs whose
 * attempt is no longer current.
 */
#include "ScriptedProbe.h"

#include <QTest>

// Registered so that a whole area set can be a column of test data.
Q_DECLARE_METATYPE(ResultAreaEntity)

namespace {

constexpr int kVideo = 0;
constexpr int kGame = 1;
constexpr int kGlobal = 2;

// Node ids double as the last octet of the 10.0.0.x address; isPing and tagId default to 1 and 0.
NodeInfoEntity node(qint64 id, qint64 devCount = 100, qint64 isPing = 1, qint64 tagId = 0) {
    NodeInfoEntity n;
    n.nodeId = id;
    n.nodeIP = QStringLiteral("10.0.0.%1").arg(id);
    n.pingPort = 9000;
    n.nodeType = 0;
    n.isPing = isPing;
    n.tagId = tagId;
    n.devCount = devCount;
    return n;
}

// nodeType -1 marks a game node copied in from the catch-all area; the selector drops such nodes
// from the games list and gives the same mark to the extras it picks.
NodeInfoEntity copiedGameNode(qint64 id) {
    NodeInfoEntity n = node(id);
    n.nodeType = -1;
    return n;
}

QList<AreaInfoEntity> area(QList<NodeInfoEntity> nodes) {
    AreaInfoEntity a;
    a.nodes = std::move(nodes);
    return {a};
}

ResultAreaEntity videoAreas(QList<NodeInfoEntity> nodes) {
    ResultAreaEntity areas;
    areas.videoAll = area(std::move(nodes));
    return areas;
}

ResultAreaEntity gameAreas(QList<NodeInfoEntity> games, QList<NodeInfoEntity> catchAll = {}) {
    ResultAreaEntity areas;
    areas.games = area(std::move(games));
    if (!catchAll.isEmpty())
        areas.gameAll = area(std::move(catchAll));
    return areas;
}

QList<qint64> idsOf(const auto& list) {
    QList<qint64> ids;
    for (const auto& item : list)
        ids.append(*item.nodeId);
    return ids;
}

// A selector whose attempt check and progress a test controls.
struct Harness {
    std::shared_ptr<ProbeScript> script = std::make_shared<ProbeScript>();
    bool attemptCurrent = true;
    QList<int> progress;
    // The attempt check ignores its argument and returns attemptCurrent, so a test can make the
    // running attempt stale at any moment.
    BestNodeSelector selector{[this](qint64) { return attemptCurrent; },
                              [this](int percent) { progress.append(percent); }, probeFrom(script)};

    // Each row is {nodeId, mill, count}; a node without a row gets no answer from the script.
    void answer(const QList<QList<int>>& rows) {
        for (const auto& row : rows)
            script->answers.insert(row[0], {row[1], row[2]});
    }

    QCoro::Task<std::optional<NodeInfoEntity>> select(std::shared_ptr<ResultAreaEntity> areas,
                                                      int mode, QString location = {}) {
        // An empty location is passed as no location at all, and every run uses attempt 1.
        return selector._getShortestPing(
            std::move(areas), mode, location.isEmpty() ? std::nullopt : std::optional(location), 1);
    }
};

// waitFor never returns for a task that already failed, so the failure is caught in here.
QCoro::Task<bool> failsWithInvalidArgument(QCoro::Task<std::optional<NodeInfoEntity>> run) {
    try {
        co_await run;
    } catch (const std::invalid_argument&) {
        co_return true;
    }
    co_return false;
}

} // namespace

class BestNodeSelectionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // answers: {nodeId, mill, count}; winner -1 means nothing is returned.
    void selects_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("location");
        QTest::addColumn<ResultAreaEntity>("areas");
        QTest::addColumn<QList<QList<int>>>("answers");
        QTest::addColumn<QList<qint64>>("probed");
        QTest::addColumn<qint64>("winner");
        QTest::addColumn<qint64>("reportMill");
        QTest::addColumn<QList<qint64>>("ranked");
        QTest::addColumn<QList<qint64>>("extras");

        using Ids = QList<qint64>;
        using Rows = QList<QList<int>>;
        // In CN, nodes with isPing 0 are probed too, and the loser becomes the ranked runner-up.
        QTest::newRow("in CN every candidate is probed")
            << kVideo << "CN" << videoAreas({node(1, 100, 0), node(2, 100, 0)})
            << Rows{{1, 40, 5}, {2, 50, 5}} << Ids{1, 2} << qint64(1) << qint64(40) << Ids{2}
            << Ids{};
        QTest::newRow("elsewhere only isPing nodes are probed")
            << kVideo << "US" << videoAreas({node(1, 100, 0), node(2, 100, 1)})
            << Rows{{1, 40, 5}, {2, 50, 5}} << Ids{2} << qint64(2) << qint64(50) << Ids{} << Ids{};
        // With no location and no isPing node, nothing is probed; the first candidate still wins
        // and is reported with mill 0.
        QTest::newRow("no probeable node: first candidate, unmeasured")
            << kVideo << "" << videoAreas({node(1, 100, 0), node(2, 100, 0)})
            << Rows{{1, 40, 5}, {2, 50, 5}} << Ids{} << qint64(1) << qint64(0) << Ids{} << Ids{};
        QTest::newRow("nothing answers: first candidate, unmeasured")
            << kVideo << "CN" << videoAreas({node(1), node(2)}) << Rows{} << Ids{1, 2} << qint64(1)
            << qint64(0) << Ids{} << Ids{};
        // The global mode reads videoAll, so game areas alone give it no candidates and no report.
        QTest::newRow("no candidates in the mode's area")
            << kGlobal << "CN" << gameAreas({node(1)}) << Rows{{1, 40, 5}} << Ids{} << qint64(-1)
            << qint64(0) << Ids{} << Ids{};
        // A 4 ms gap falls within the 5 ms band, so node 2 with load 120 beats node 1 with load
        // 300.
        QTest::newRow("video: within 5 ms the less loaded node wins")
            << kVideo << "CN" << videoAreas({node(1, 300), node(2, 120)})
            << Rows{{1, 40, 5}, {2, 44, 5}} << Ids{1, 2} << qint64(2) << qint64(44) << Ids{1}
            << Ids{};
        QTest::newRow("video: 6 ms apart the faster node wins")
            << kVideo << "CN" << videoAreas({node(1, 300), node(2, 120)})
            << Rows{{1, 40, 5}, {2, 46, 5}} << Ids{1, 2} << qint64(1) << qint64(40) << Ids{2}
            << Ids{};
        QTest::newRow("global: no load tie-break")
            << kGlobal << "CN" << videoAreas({node(1, 300), node(2, 120)})
            << Rows{{1, 40, 5}, {2, 44, 5}} << Ids{1, 2} << qint64(1) << qint64(40) << Ids{2}
            << Ids{};
        // Node 2 answered only 2 samples; in video mode it wins when it is 21 ms faster but not
        // when it is 19 ms faster, and in the losing case it is not ranked either.
        QTest::newRow("video: weak node 21 ms faster wins")
            << kVideo << "CN" << videoAreas({node(1), node(2)}) << Rows{{1, 70, 5}, {2, 49, 2}}
            << Ids{1, 2} << qint64(2) << qint64(49) << Ids{1} << Ids{};
        QTest::newRow("video: weak node 19 ms faster does not")
            << kVideo << "CN" << videoAreas({node(1), node(2)}) << Rows{{1, 70, 5}, {2, 51, 2}}
            << Ids{1, 2} << qint64(1) << qint64(70) << Ids{} << Ids{};
        // In game mode, being 10 ms faster is enough for the node with two samples.
        QTest::newRow("game: weak node 10 ms faster wins")
            << kGame << "CN" << gameAreas({node(1), node(2)}) << Rows{{1, 60, 5}, {2, 50, 2}}
            << Ids{1, 2} << qint64(2) << qint64(50) << Ids{1} << Ids{};
        QTest::newRow("only weak answers are ranked")
            << kGame << "CN" << gameAreas({node(1), node(2)}) << Rows{{1, 60, 1}, {2, 50, 2}}
            << Ids{1, 2} << qint64(2) << qint64(50) << Ids{1} << Ids{};
        // Node 1 is fastest, but its load of 501 keeps it out of both the win and the ranking in
        // video mode.
        QTest::newRow("video: load 501 is not ranked")
            << kVideo << "CN" << videoAreas({node(1, 501), node(2, 120)})
            << Rows{{1, 30, 5}, {2, 50, 5}} << Ids{1, 2} << qint64(2) << qint64(50) << Ids{}
            << Ids{};
        QTest::newRow("video: load 500 is ranked")
            << kVideo << "CN" << videoAreas({node(1, 500), node(2, 120)})
            << Rows{{1, 30, 5}, {2, 50, 5}} << Ids{1, 2} << qint64(1) << qint64(30) << Ids{2}
            << Ids{};
        QTest::newRow("game: a full node still ranks")
            << kGame << "CN" << gameAreas({node(1, 900), node(2, 120)})
            << Rows{{1, 30, 5}, {2, 50, 5}} << Ids{1, 2} << qint64(1) << qint64(30) << Ids{2}
            << Ids{};
        // Copied node 12 is dropped from games and node 1, listed in both areas, is probed once;
        // 11 wins at 20 ms, and the two fastest catch-all nodes, 11 and 12, become extras.
        QTest::newRow("game: fastest two from the catch-all area")
            << kGame << "CN"
            << gameAreas({node(1), node(2), copiedGameNode(12)},
                         {node(1), node(11), node(12), node(13)})
            << Rows{{1, 80, 5}, {2, 90, 5}, {11, 20, 5}, {12, 25, 5}, {13, 30, 5}}
            << Ids{1, 2, 11, 12, 13} << qint64(11) << qint64(20) << Ids{12, 1, 2} << Ids{11, 12};
        // Node 1 from the game area wins, yet catch-all node 11 still becomes an extra and leads
        // the ranking.
        QTest::newRow("game: own area wins, catch-all runner-up is an extra")
            << kGame << "CN" << gameAreas({node(1), node(2)}, {node(11)})
            << Rows{{1, 20, 5}, {2, 90, 5}, {11, 30, 5}} << Ids{1, 2, 11} << qint64(1) << qint64(20)
            << Ids{11, 2} << Ids{11};
    }
    void selects() {
        QFETCH(int, mode);
        QFETCH(QString, location);
        QFETCH(ResultAreaEntity, areas);
        QFETCH(QList<QList<int>>, answers);
        QFETCH(QList<qint64>, probed);
        QFETCH(qint64, winner);
        QFETCH(qint64, reportMill);
        QFETCH(QList<qint64>, ranked);
        QFETCH(QList<qint64>, extras);
        Harness h;
        h.answer(answers);
        auto areaList = std::make_shared<ResultAreaEntity>(areas);

        const auto chosen = QCoro::waitFor(h.select(areaList, mode, location));

        // Probes run concurrently, so their order is not fixed and is sorted before comparing.
        auto probedSorted = h.script->probed;
        std::sort(probedSorted.begin(), probedSorted.end());
        QCOMPARE(probedSorted, probed);
        QCOMPARE(chosen ? *chosen->nodeId : -1, winner);
        QCOMPARE(idsOf(h.selector.rankedCandidates), ranked);
        QCOMPARE(idsOf(h.selector.extraGameNodes), extras);
        // Every extra carries the copied-node mark.
        for (const NodeInfoEntity& extra : h.selector.extraGameNodes)
            QCOMPARE(extra.nodeType, qint64(-1));
        if (!chosen) {
            QVERIFY(!h.selector.pendingPingReport);
            return;
        }
        const ReqReportPingEntity& report = *h.selector.pendingPingReport;
        QCOMPARE(report.nodeId, winner);
        QCOMPARE(report.mill, reportMill);
        QCOMPARE(report.dst, chosen->nodeIP);
        // The report carries type 0 and no mode in every row.
        QCOMPARE(report.type, qint64(0));
        QVERIFY(!report.mode);
        qsizetype answered = 0;
        // nodeMills holds one entry per probed node that answered.
        for (const qint64 id : probed)
            answered += h.script->answers.contains(id);
        QCOMPARE(report.nodeMills->size(), answered);
    }

    void writesScoresIntoTheAreaList() {
        Harness h;
        h.answer({{1, 40, 5}});
        auto areas = std::make_shared<ResultAreaEntity>(videoAreas({node(1), node(2)}));
        (*areas->videoAll)[0].nodes->first().mill = 77; // stale score from an earlier run
        (*areas->videoAll)[0].nodes->last().mill = 77;

        // The run overwrites the stale 77 on both nodes: node 1 gets its 40 ms, and node 2 gets 0
        // because it had no answer.
        QCoro::waitFor(h.select(areas, kVideo, "CN"));

        const auto& nodes = *areas->videoAll->first().nodes;
        QCOMPARE(nodes[0].mill, qint64(40));
        QCOMPARE(nodes[1].mill, qint64(0)); // no answer
    }

    void removesCopiedGameNodesInPlace() {
        Harness h;
        auto areas = std::make_shared<ResultAreaEntity>(gameAreas({copiedGameNode(5), node(1)}));
        QCoro::waitFor(h.select(areas, kGame, "CN"));
        // The copied node is removed from the caller's shared area list itself.
        QCOMPARE(idsOf(*areas->games->first().nodes), QList<qint64>{1});
    }

    void probesOneNodePerTag() {
        Harness h;
        auto areas = std::make_shared<ResultAreaEntity>(
            videoAreas({node(1, 100, 1, 7), node(2, 100, 1, 7), node(3, 100, 1, 7), node(4)}));
        // Nodes 1 to 3 share tag 7, so only one of them is probed, along with untagged node 4.
        QCoro::waitFor(h.select(areas, kVideo));
        QCOMPARE(h.script->probed.size(), 2);
        QVERIFY(h.script->probed.contains(4));
    }

    void removeDuplicates() {
        // The first node of each nonzero tag is kept and later ones with that tag are dropped;
        // nodes with tag 0 are all kept.
        const auto kept = BestNodeSelector::removeDuplicates({node(1, 0, 1, 7), node(2, 0, 1, 0),
                                                              node(3, 0, 1, 7), node(4, 0, 1, 0),
                                                              node(5, 0, 1, 8)});
        QCOMPARE(idsOf(kept), (QList<qint64>{1, 2, 4, 5}));
    }

    void progress_data() {
        QTest::addColumn<int>("nodes");
        QTest::addColumn<QList<int>>("progress");
        // Twelve probes report 40, 60 and 80 percent and four probes report only 80; neither run
        // reports past 80.
        QTest::newRow("12 probes") << 12 << QList<int>{40, 60, 80};
        QTest::newRow("4 probes") << 4 << QList<int>{80};
    }
    void progress() {
        QFETCH(int, nodes);
        QFETCH(QList<int>, progress);
        Harness h;
        QList<NodeInfoEntity> list;
        for (int id = 1; id <= nodes; ++id) {
            list.append(node(id));
            h.answer({{id, 30 + id, 5}});
        }
        QCoro::waitFor(h.select(std::make_shared<ResultAreaEntity>(videoAreas(list)), kVideo));
        QCOMPARE(h.progress, progress);
    }

    void newerRunMakesTheOlderOneDropOut() {
        Harness h;
        h.answer({{1, 40, 5}, {2, 30, 5}});
        // A 20 ms probe wait keeps the first run in flight when the second one starts.
        h.script->delay = std::chrono::milliseconds(20);
        auto first = h.select(std::make_shared<ResultAreaEntity>(videoAreas({node(1)})), kVideo);
        auto second =
            h.select(std::make_shared<ResultAreaEntity>(videoAreas({node(2), node(3)})), kVideo);

        QCOMPARE(QCoro::waitFor(second)->nodeId, qint64(2));
        // The older run yields nothing and leaves the report and the progress to the newer one.
        QVERIFY(!QCoro::waitFor(first));
        QCOMPARE(h.selector.pendingPingReport->nodeId, qint64(2));
        QCOMPARE(h.progress, QList<int>{80});
    }

    void abandonedRunsTouchNothing_data() {
        QTest::addColumn<bool>("abandonRuns"); // else the attempt stops being current
        QTest::newRow("runs abandoned") << true;
        QTest::newRow("attempt superseded") << false;
    }
    void abandonedRunsTouchNothing() {
        QFETCH(bool, abandonRuns);
        Harness h;
        h.answer({{1, 40, 5}});
        h.selector.rankedCandidates = {PingModelEntity{}};
        auto run = h.select(std::make_shared<ResultAreaEntity>(videoAreas({node(1), node(2)})),
                            kVideo, "CN");
        // Reset after the run has started, standing for a value a later step wrote; the dropped
        // run must leave it alone.
        h.selector.rankedCandidates = {PingModelEntity{}}; // written by a later step
        if (abandonRuns)
            h.selector.abandonRuns();
        else
            h.attemptCurrent = false;

        QVERIFY(!QCoro::waitFor(run));
        QCOMPARE(h.selector.rankedCandidates.size(), 1);
        QVERIFY(!h.selector.pendingPingReport);
        QVERIFY(h.progress.isEmpty());
    }

    void staleAttemptSkipsProbing() {
        Harness h;
        h.attemptCurrent = false;
        // A stale attempt returns before any probe is sent.
        QVERIFY(!QCoro::waitFor(
            h.select(std::make_shared<ResultAreaEntity>(videoAreas({node(1)})), kVideo, "CN")));
        QVERIFY(h.script->probed.isEmpty());
    }

    void gameNodeWithoutTypeFails() {
        Harness h;
        NodeInfoEntity untyped = node(1);
        untyped.nodeType.reset();
        // A game node with no nodeType makes the run throw std::invalid_argument.
        auto run = h.select(std::make_shared<ResultAreaEntity>(gameAreas({untyped})), kGame);
        QVERIFY(QCoro::waitFor(failsWithInvalidArgument(std::move(run))));
    }
};

QTEST_GUILESS_MAIN(BestNodeSelectionTest)
#include "tst_best_node_selection.moc"
