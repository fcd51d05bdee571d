// Times best-node selection over a large area list with an instant probe, so the figure is
// the selection's own cost (shuffle, dedup, batch, ranking), not the network's.

#include "nodes/BestNodeSelector.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <algorithm>

namespace {

constexpr int kRuns = 20;

// Returns at once without touching the network. The seventh ProbeRecord field is 20 + nodeId % 97,
// so node 100 gives 23 and values range from 20 to 116, giving the nodes different results.
QCoro::Task<std::optional<PingModelEntity>> instantPing(NodeInfoEntity node, qint64 type) {
    ProbeRecord record{*node.nodeId,
                       *node.nodeIP,
                       static_cast<int>(*node.pingPort),
                       type,
                       0,
                       0,
                       20 + static_cast<int>(*node.nodeId % 97),
                       0,
                       5};
    co_return PingBatchRunner::toPingModel(record, *node.devCount);
}

// Each id's low three bytes form the address, so id 1000 gives 10.0.3.232. Every third node gets
// tag id / 3 (the others 0), and devCount cycles from 0 to 599. The same area fills videoAll,
// games and gameAll.
ResultAreaEntity areaListOf(int nodeCount) {
    QList<NodeInfoEntity> nodes;
    for (int id = 1; id <= nodeCount; ++id) {
        NodeInfoEntity node;
        node.nodeId = id;
        node.nodeIP =
            QStringLiteral("10.%1.%2.%3").arg(id >> 16).arg((id >> 8) & 255).arg(id & 255);
        node.pingPort = 9000;
        node.nodeType = 0;
        node.isPing = 1;
        node.tagId = id % 3 == 0 ? id / 3 : 0;
        node.devCount = id % 600;
        nodes.append(node);
    }
    AreaInfoEntity area;
    area.nodes = nodes;
    ResultAreaEntity areas;
    areas.videoAll = QList<AreaInfoEntity>{area};
    areas.games = QList<AreaInfoEntity>{area};
    areas.gameAll = QList<AreaInfoEntity>{area};
    return areas;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out << "nodes | mode | median ms per selection\n";
    // The first callback returns true for every id and the second does nothing.
    BestNodeSelector selector([](qint64) { return true; }, [](int) {}, &instantPing);
    for (const int nodeCount : {100, 1000, 5000}) {
        const ResultAreaEntity areas = areaListOf(nodeCount);
        for (const int mode : {0, 1}) {
            QList<qint64> times;
            for (int run = 0; run < kRuns; ++run) {
                // Each run starts from its own copy of the unchanged area list.
                auto areaList = std::make_shared<ResultAreaEntity>(areas);
                QElapsedTimer timer;
                timer.start();
                QCoro::waitFor(selector._getShortestPing(areaList, mode, QStringLiteral("CN"), 1));
                times.append(timer.nsecsElapsed());
            }
            // The median of 20 runs is times[10], converted from nanoseconds to milliseconds with
            // two decimals.
            std::sort(times.begin(), times.end());
            out << nodeCount << " | " << (mode == 1 ? "game" : "video") << " | "
                << QString::number(times[times.size() / 2] / 1e6, 'f', 2) << "\n";
            out.flush();
        }
    }
    return 0;
}
