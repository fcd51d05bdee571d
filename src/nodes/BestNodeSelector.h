#pragma once

#include "model/Entities.h"
#include "nodes/PingBatchRunner.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

// Chooses the node to connect through: probes the candidates of the routing mode, ranks the
// answers and leaves behind the failover order, the extra game nodes and the latency report.
// Runs may overlap; a run that a newer one (or an abandoned attempt) made stale drops out
// without touching the selection state.
class BestNodeSelector : public QObject {
    Q_OBJECT

public:
    using Probe = std::function<QCoro::Task<std::optional<PingModelEntity>>(NodeInfoEntity node,
                                                                            qint64 type)>;
    using AttemptCheck = std::function<bool(qint64 attempt)>;
    using Progress = std::function<void(int percent)>;

    static constexpr int kGameMode = 1;
    static constexpr int kVideoMode = 0;

    BestNodeSelector(AttemptCheck isCurrentAttempt, Progress onProgress,
                     Probe probe = &PingBatchRunner::pingNodeEndToEnd, QObject* parent = nullptr);

    // The node to connect through, or nothing when the run is stale or the mode has no
    // candidates. The probe scores are written into the nodes of areaList. Throws
    // std::invalid_argument when a node needed for matching lacks nodeType, nodeIP or pingPort.
    QCoro::Task<std::optional<NodeInfoEntity>>
    _getShortestPing(std::shared_ptr<ResultAreaEntity> areaList, int proxyMode,
                     std::optional<QString> location, qint64 attempt);

    // True once a newer run began, the runs were abandoned or the attempt is no longer current.
    bool isStalePingSession(qint64 session, qint64 attempt) const;
    // Makes every running selection stale (logout, exit, disposal).
    void abandonRuns() { ++_pingSession; }
    qint64 pingSession() const { return _pingSession; }

    // A shuffled copy, one node per tag.
    static QList<NodeInfoEntity> _shuffleList(QList<NodeInfoEntity> nodes);
    // Keeps untagged nodes and the first node of every tag, in order.
    static QList<NodeInfoEntity> removeDuplicates(const QList<NodeInfoEntity>& nodes);

    // Ranked good nodes minus the winner: the failover order.
    QList<PingModelEntity> rankedCandidates;
    // Game mode: copies (nodeType -1) of winner and runner-up taken from the catch-all area.
    QList<NodeInfoEntity> extraGameNodes;
    std::optional<ReqReportPingEntity> pendingPingReport;

private:
    struct Run;

    // Game candidates: the first game area without the copies an earlier run added; the
    // catch-all nodes not among them become the secondary set.
    static void collectGameCandidates(Run& run);
    QList<PingBatchRunner::Task<PingModelEntity>> buildTasks(const Run& run) const;
    std::function<bool()> stalenessOf(qint64 session, qint64 attempt) const;
    PingBatchRunner::Progress batchProgress(qint64 session, qint64 attempt) const;
    std::optional<NodeInfoEntity> finish(Run& run, QList<std::optional<PingModelEntity>> results);

    AttemptCheck _isCurrentAttempt;
    Progress _onProgress;
    Probe _probe;
    qint64 _pingSession = 0;
};
