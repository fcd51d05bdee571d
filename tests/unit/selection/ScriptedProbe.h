#pragma once

#include "nodes/BestNodeSelector.h"

#include <QCoroTimer>
#include <QHash>
#include <QList>
#include <memory>

// Stands in for the network probe: answers from a table keyed by node id after a short real
// wait, so a batch interleaves as it would against nodes.
struct ProbeScript {
    struct Answer {
        int mill;
        int count;
    };
    QHash<qint64, Answer> answers;
    std::chrono::milliseconds delay{1};
    QList<qint64> probed;
};

inline QCoro::Task<std::optional<PingModelEntity>> scriptedPing(std::shared_ptr<ProbeScript> script,
                                                                NodeInfoEntity node, qint64 type) {
    script->probed.append(*node.nodeId);
    co_await QCoro::sleepFor(script->delay);
    const auto answer = script->answers.constFind(*node.nodeId);
    if (answer == script->answers.constEnd())
        co_return std::nullopt;
    ProbeRecord record{
        *node.nodeId, *node.nodeIP, static_cast<int>(*node.pingPort), type, 0, 0, answer->mill, 0,
        answer->count};
    co_return PingBatchRunner::toPingModel(record, node.devCount.value_or(0));
}

inline BestNodeSelector::Probe probeFrom(std::shared_ptr<ProbeScript> script) {
    return [script](NodeInfoEntity node, qint64 type) { return scriptedPing(script, node, type); };
}
