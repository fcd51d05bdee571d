/*
 * Picks the fastest node from an area list by probing candidates concurrently and ranking the
 * results. _getShortestPing starts a new session and builds a Run; in game mode
 * collectGameCandidates splits the game area and the catch-all area into primary and secondary
 * keys. buildTasks turns each wanted node into a probe task, PingBatchRunner runs the tasks, and
 * finish ranks what they return. Probes write their scores back into the shared area list. A newer
 * call or a rejected attempt makes every older run stop early. finish leaves its outcome in
 * rankedCandidates, extraGameNodes and pendingPingReport.
 */
#include "nodes/BestNodeSelector.h"

#include <QHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <stdexcept>

namespace {

// Chooses the list of ResultAreaEntity that firstAreaNodes reads: Games reads games, GameAll reads
// gameAll and VideoAll reads videoAll. No group reads videos.
enum class AreaGroup { Games, VideoAll, GameAll };

// In finish, a result with a count below this value goes to the weak list instead of
// rankedCandidates.
constexpr int kMinRankedSamples = 3;
// In video mode, the top two results count as tied when the second is at most this many ms slower
// than the first.
constexpr int kVideoLoadTieMs = 5;
// Marks catch-all nodes copied into extraGameNodes. collectGameCandidates drops any game node with
// a negative nodeType, so such a node found in the games area would be removed.
constexpr qint64 kExtraGameNodeType = -1;

// The nodes of the group's first area, the only one the selection looks at.
QList<NodeInfoEntity>* firstAreaNodes(ResultAreaEntity& areaList, AreaGroup group) {
    auto& areas = group == AreaGroup::Games     ? areaList.games
                  : group == AreaGroup::GameAll ? areaList.gameAll
                                                : areaList.videoAll;
    // An absent or empty group yields nullptr. Otherwise the first area's node list is engaged
    // (set to empty when missing), so even a read can change the area list.
    if (!areas || areas->isEmpty())
        return nullptr;
    auto& nodes = areas->first().nodes;
    if (!nodes)
        nodes.emplace();
    return &*nodes;
}

// The same node listed in two areas has the same address and probe port.
QString nodeKey(const std::optional<QString>& ip, const std::optional<qint64>& port) {
    if (!ip || !port)
        throw std::invalid_argument("node without nodeIP or pingPort");
    return *ip + QString::number(*port);
}

QString keyOf(const NodeInfoEntity& node) {
    return nodeKey(node.nodeIP, node.pingPort);
}
QString keyOf(const PingModelEntity& model) {
    return nodeKey(model.nodeIP, model.pingPort);
}

// Keyed nodes in first-insertion order; a later node under the same key replaces the value.
class KeyedNodes {
public:
    // insert(k1, A), then insert(k2, B), then insert(k1, C) leaves nodes() as [C, B].
    void insert(const QString& key, const NodeInfoEntity& node) {
        if (const auto found = _index.constFind(key); found != _index.constEnd()) {
            _nodes[*found] = node;
            return;
        }
        _index.insert(key, _nodes.size());
        _nodes.append(node);
    }
    bool contains(const QString& key) const { return _index.contains(key); }
    std::optional<NodeInfoEntity> find(const QString& key) const {
        const auto found = _index.constFind(key);
        return found == _index.constEnd() ? std::nullopt : std::optional(_nodes[*found]);
    }
    const QList<NodeInfoEntity>& nodes() const { return _nodes; }

private:
    QList<NodeInfoEntity> _nodes;
    QHash<QString, qsizetype> _index;
};

// Writes the score onto the first node in the group's first area whose nodeId, nodeIP and pingPort
// all equal the probed node's. An empty group or no match changes nothing.
void recordMill(ResultAreaEntity& areaList, AreaGroup group, const NodeInfoEntity& probed,
                qint64 mill) {
    QList<NodeInfoEntity>* nodes = firstAreaNodes(areaList, group);
    if (!nodes)
        return;
    const auto node = std::find_if(nodes->begin(), nodes->end(), [&](const NodeInfoEntity& n) {
        return n.nodeId == probed.nodeId && n.nodeIP == probed.nodeIP &&
               n.pingPort == probed.pingPort;
    });
    if (node != nodes->end())
        node->mill = mill;
}

// Copied by value into each task, so the shared_ptr keeps the area list alive until the last probe
// has written its score.
struct ProbeJob {
    BestNodeSelector::Probe probe;
    NodeInfoEntity node;
    qint64 type;
    std::function<bool()> isStale;
    std::shared_ptr<ResultAreaEntity> areaList;
    AreaGroup group;
};

QCoro::Task<std::optional<PingModelEntity>> runProbeJob(ProbeJob job) {
    // A stale run starts no probe and yields nullopt, which finish skips.
    if (job.isStale())
        co_return std::nullopt;
    auto probing = job.probe(job.node, job.type);
    auto result = co_await probing;
    // A probe that yields nullopt or no mill records 0 on the node.
    recordMill(*job.areaList, job.group, job.node, result ? result->mill.value_or(0) : 0);
    co_return result;
}

// Only nodeId, mill and count go into the nested entry; the other members stay empty.
ReqReportPingEntity millEntry(const PingModelEntity& result) {
    ReqReportPingEntity entry;
    entry.nodeId = result.nodeId;
    entry.mill = result.mill;
    entry.count = result.count;
    return entry;
}

// type is always 0 and mode stays empty. A missing dst becomes an empty string.
ReqReportPingEntity makeReport(const NodeInfoEntity& chosen, qint64 mill,
                               const std::optional<QString>& dst, qint64 count,
                               QList<ReqReportPingEntity> nodeMills) {
    ReqReportPingEntity report;
    report.nodeId = chosen.nodeId;
    report.mill = mill;
    report.dst = dst.value_or(QString());
    report.count = count;
    report.type = 0;
    report.nodeMills = std::move(nodeMills);
    return report;
}

void sortByMill(QList<PingModelEntity>& models) {
    // The sort is stable, so equal scores keep result order. A missing mill counts as 0 and sorts
    // first.
    std::stable_sort(models.begin(), models.end(), [](const auto& a, const auto& b) {
        return a.mill.value_or(0) < b.mill.value_or(0);
    });
}

} // namespace

// Holds the state of one _getShortestPing call. primary holds the keys of game-area nodes, and
// secondary holds catch-all nodes whose keys are not in primary. Both are filled only in game
// mode.
struct BestNodeSelector::Run {
    std::shared_ptr<ResultAreaEntity> areaList;
    int mode = 0;
    std::optional<QString> location;
    qint64 session = 0;
    qint64 attempt = 0;
    // Every mode other than game ranks the videoAll group. collectGameCandidates switches game
    // mode to Games.
    AreaGroup candidateGroup = AreaGroup::VideoAll;
    QSet<QString> primary;
    KeyedNodes secondary;

    bool isGame() const { return mode == kGameMode; }

    // Backend order. Read live: the probes write their scores into these nodes.
    QList<NodeInfoEntity> candidates() const {
        const QList<NodeInfoEntity>* nodes = firstAreaNodes(*areaList, candidateGroup);
        return nodes ? *nodes : QList<NodeInfoEntity>();
    }

    bool wantsProbe(const NodeInfoEntity& node) const {
        // A missing isPing or location never equals the compared value, so such a node is probed
        // only through the other condition.
        return node.isPing == 1 || location == QStringLiteral("CN");
    }
};

BestNodeSelector::BestNodeSelector(AttemptCheck isCurrentAttempt, Progress onProgress, Probe probe,
                                   QObject* parent)
    : QObject(parent), _isCurrentAttempt(std::move(isCurrentAttempt)),
      _onProgress(std::move(onProgress)), _probe(std::move(probe)) {}

bool BestNodeSelector::isStalePingSession(qint64 session, qint64 attempt) const {
    // A run is stale when a later call has bumped _pingSession or the attempt check rejects its
    // attempt.
    return session != _pingSession || !_isCurrentAttempt(attempt);
}

// Keeps the first node of each nonzero tagId, and keeps every node whose tag is 0 or missing. Tags
// [5, 0, 5, 0, 7] keep [5, 0, 0, 7].
QList<NodeInfoEntity> BestNodeSelector::removeDuplicates(const QList<NodeInfoEntity>& nodes) {
    QSet<qint64> seenTags;
    QList<NodeInfoEntity> kept;
    for (const NodeInfoEntity& node : nodes) {
        const qint64 tag = node.tagId.value_or(0);
        if (tag != 0 && seenTags.contains(tag))
            continue;
        seenTags.insert(tag);
        kept.append(node);
    }
    return kept;
}

QList<NodeInfoEntity> BestNodeSelector::_shuffleList(QList<NodeInfoEntity> nodes) {
    // Shuffling before deduplication makes both the probe order and the node that survives for
    // each tag random.
    std::shuffle(nodes.begin(), nodes.end(), *QRandomGenerator::global());
    return removeDuplicates(nodes);
}

QCoro::Task<std::optional<NodeInfoEntity>>
BestNodeSelector::_getShortestPing(std::shared_ptr<ResultAreaEntity> areaList, int proxyMode,
                                   std::optional<QString> location, qint64 attempt) {
    // Bumping the session first makes every older run in flight stale, even when this call returns
    // early.
    const qint64 session = ++_pingSession;
    if (isStalePingSession(session, attempt))
        co_return std::nullopt;
    // The previous results are cleared only after the stale check passes. pendingPingReport is not
    // cleared and keeps the last report.
    rankedCandidates.clear();
    extraGameNodes.clear();
    if (!areaList)
        co_return std::nullopt;

    Run run;
    run.areaList = areaList;
    run.mode = proxyMode;
    run.location = std::move(location);
    run.session = session;
    run.attempt = attempt;
    // Edits the shared games list and may throw std::invalid_argument on a game node without
    // nodeType, nodeIP or pingPort.
    if (run.isGame())
        collectGameCandidates(run);
    if (run.candidates().isEmpty())
        co_return std::nullopt;

    // Checked after the await, so finish never runs on a destroyed selector or for a superseded
    // call.
    QPointer<BestNodeSelector> self(this);
    // Named locals: GCC 12 mishandles temporaries inside a co_await expression.
    auto tasks = buildTasks(run);
    auto progress = batchProgress(session, attempt);
    auto results = co_await PingBatchRunner::run(std::move(tasks), std::move(progress));
    if (!self || isStalePingSession(session, attempt))
        co_return std::nullopt;
    co_return finish(run, std::move(results));
}

std::function<bool()> BestNodeSelector::stalenessOf(qint64 session, qint64 attempt) const {
    // Through the QPointer, the closure reports stale once the selector is destroyed instead of
    // reaching a dangling this.
    return [self = QPointer<const BestNodeSelector>(this), session, attempt] {
        return !self || self->isStalePingSession(session, attempt);
    };
}

PingBatchRunner::Progress BestNodeSelector::batchProgress(qint64 session, qint64 attempt) const {
    // Reports 40 after the fifth finished probe and 60 after the tenth, and nothing for other
    // counts. The closure holds its own copy of _onProgress.
    return [isStale = stalenessOf(session, attempt), onProgress = _onProgress](int finished) {
        if (isStale())
            return;
        if (finished == 5)
            onProgress(40);
        else if (finished == 10)
            onProgress(60);
    };
}

QList<PingBatchRunner::Task<PingModelEntity>> BestNodeSelector::buildTasks(const Run& run) const {
    QList<PingBatchRunner::Task<PingModelEntity>> tasks;
    const auto addTask = [&](const NodeInfoEntity& node, qint64 type, AreaGroup group) {
        // A node that fails wantsProbe gets no task, so there can be fewer results than
        // candidates.
        if (!run.wantsProbe(node))
            return;
        ProbeJob job{_probe,       node, type, stalenessOf(run.session, run.attempt),
                     run.areaList, group};
        tasks.append([job] { return runProbeJob(job); });
    };
    // Candidates probe with type 1 in game mode and 0 otherwise. Catch-all nodes always probe with
    // type 0 and write their scores into the gameAll group.
    const qint64 candidateType = run.isGame() ? 1 : 0;
    for (const NodeInfoEntity& node : _shuffleList(run.candidates()))
        addTask(node, candidateType, run.candidateGroup);
    for (const NodeInfoEntity& node : run.secondary.nodes())
        addTask(node, 0, AreaGroup::GameAll);
    return tasks;
}

std::optional<NodeInfoEntity>
BestNodeSelector::finish(Run& run, QList<std::optional<PingModelEntity>> results) {
    QList<PingModelEntity> weak;
    QList<ReqReportPingEntity> nodeMills;
    // Every result with a value goes into nodeMills, including full nodes dropped below. A result
    // with a count under 3 goes to weak, and the rest go to rankedCandidates.
    for (const auto& result : results) {
        if (!result)
            continue;
        nodeMills.append(millEntry(*result));
        // Outside game mode a full node is not offered at all.
        if (!run.isGame() && result->state == PingBatchRunner::kStateFull)
            continue;
        (result->count.value_or(0) < kMinRankedSamples ? weak : rankedCandidates).append(*result);
    }
    // With no steady result, the weak ones are ranked instead and weak is emptied, which skips the
    // margin check below.
    if (rankedCandidates.isEmpty())
        rankedCandidates = std::exchange(weak, {});

    const QList<NodeInfoEntity> candidates = run.candidates();
    // With no usable result, falls back to the first candidate in backend order with mill 0, count
    // 0 and its own nodeIP as dst. Progress 80 is not reported on this path.
    if (rankedCandidates.isEmpty()) {
        const NodeInfoEntity& first = candidates.first();
        pendingPingReport = makeReport(first, 0, first.nodeIP, 0, nodeMills);
        return first;
    }

    sortByMill(rankedCandidates);
    if (!weak.isEmpty()) {
        // A node with few samples may still be far faster than the best steady one.
        sortByMill(weak);
        // In game mode, a best steady score of 50 ms and a fastest weak score of 38 ms give 50 >=
        // 38 + 10, so the weak node moves to the front. With the margin of 20 it would not move,
        // since 50 < 58.
        const qint64 margin = run.isGame() ? 10 : 20;
        if (rankedCandidates.first().mill.value_or(0) >= weak.first().mill.value_or(0) + margin)
            rankedCandidates.prepend(weak.takeFirst());
    }
    if (run.mode == kVideoMode && rankedCandidates.size() >= 2) {
        // Nearly as fast and less loaded wins for video.
        const auto& first = rankedCandidates[0];
        const auto& second = rankedCandidates[1];
        // With the first at 30 ms and 12 devices and the second at 34 ms and 4 devices, 30 + 5 >=
        // 34 and 12 > 4, so the two swap.
        if (first.mill.value_or(0) + kVideoLoadTieMs >= second.mill.value_or(0) &&
            first.devCount.value_or(0) > second.devCount.value_or(0))
            rankedCandidates.swapItemsAt(0, 1);
    }
    if (run.isGame() && rankedCandidates.size() > 2) {
        // Catch-all nodes serve as failover only close to the top.
        const auto tail =
            std::remove_if(rankedCandidates.begin() + 2, rankedCandidates.end(),
                           [&](const auto& m) { return run.secondary.contains(keyOf(m)); });
        rankedCandidates.erase(tail, rankedCandidates.end());
    }
    _onProgress(80);
    // The winner leaves rankedCandidates, which keeps the remaining results in rank order.
    const PingModelEntity winner = rankedCandidates.takeFirst();

    if (run.isGame()) {
        // Only a winner or runner-up from the catch-all area is copied into extraGameNodes, with
        // nodeType set to -1. Keys in primary are skipped.
        const auto addExtra = [&](const PingModelEntity& model) {
            const QString key = keyOf(model);
            if (run.primary.contains(key))
                return;
            if (auto node = run.secondary.find(key)) {
                node->nodeType = kExtraGameNodeType;
                extraGameNodes.append(*node);
            }
        };
        addExtra(winner);
        if (!rankedCandidates.isEmpty())
            addExtra(rankedCandidates.first());
    }

    std::optional<NodeInfoEntity> chosen;
    // The winner is matched among candidates by nodeId alone, and those candidates carry the
    // scores the probes wrote. A game winner missing from candidates is looked up by key in
    // secondary.
    const auto byId = std::find_if(candidates.begin(), candidates.end(),
                                   [&](const auto& node) { return node.nodeId == winner.nodeId; });
    if (byId != candidates.end())
        chosen = *byId;
    else if (run.isGame())
        chosen = run.secondary.find(keyOf(winner));
    // If no node matches, the call returns nullopt and pendingPingReport keeps its previous value.
    if (chosen)
        pendingPingReport = makeReport(*chosen, winner.mill.value_or(0), winner.nodeIP,
                                       winner.count.value_or(0), nodeMills);
    return chosen;
}

void BestNodeSelector::collectGameCandidates(Run& run) {
    // Set even when the games group is absent or empty; candidates() then returns nothing and the
    // call ends with nullopt.
    run.candidateGroup = AreaGroup::Games;
    QList<NodeInfoEntity>* games = firstAreaNodes(*run.areaList, AreaGroup::Games);
    if (!games)
        return;
    // Every game node must have nodeType before any is removed. A missing one throws and leaves
    // the list unchanged.
    for (const NodeInfoEntity& node : *games) {
        if (!node.nodeType)
            throw std::invalid_argument("game node without nodeType");
    }
    // The removal happens in the shared area list, so the caller's data loses these nodes too.
    games->removeIf([](const NodeInfoEntity& node) { return *node.nodeType < 0; });

    const QList<NodeInfoEntity>* catchAll = firstAreaNodes(*run.areaList, AreaGroup::GameAll);
    // Without a catch-all group, primary and secondary stay empty, so finish neither trims results
    // nor adds extra nodes.
    if (!catchAll)
        return;
    for (const NodeInfoEntity& node : *games)
        run.primary.insert(keyOf(node));
    if (run.primary.isEmpty())
        return;
    // A catch-all node that shares a key with a game node is left out. A later catch-all node
    // under a repeated key replaces the earlier one at its position.
    for (const NodeInfoEntity& node : *catchAll) {
        const QString key = keyOf(node);
        if (!run.primary.contains(key))
            run.secondary.insert(key, node);
    }
}
