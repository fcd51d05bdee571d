#pragma once

#include "model/Entities.h"

#include <QCoroTask>
#include <QList>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What probing one node found, before it is merged with the node's own load figures.
struct ProbeRecord {
    qint64 nodeId = 0;
    QString nodeIP;
    int pingPort = 0;
    qint64 type = 0;
    qint64 vendorType = 0;
    qint64 weight = 0;
    int mill = 0;
    int state = 0;
    int count = 0;
};

// Latency probing of nodes over their TCP echo port, several nodes at a time, all on the
// calling thread's event loop.
class PingBatchRunner {
public:
    static constexpr int kSlots = 5;
    // The system's own connect time-out runs to minutes; an unreachable node must not hold
    // a slot of the batch that long.
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    static constexpr std::chrono::milliseconds kProbePause{60};
    // A first answer slower than this gets one unsampled probe to warm the path up.
    static constexpr int kWarmUpThresholdMs = 150;
    // Nodes above this load are reported as full.
    static constexpr qint64 kFullDevCount = 500;
    static constexpr qint64 kStateFull = 3;

    template <class T> using Task = std::function<QCoro::Task<std::optional<T>>()>;
    using Progress = std::function<void(int finished)>;

    // Runs the tasks, at most kSlots at once, started in list order. Yields their values in
    // the order the tasks finished; a task that yielded nothing leaves an empty entry, a task
    // that failed leaves none. onProgress gets the number finished after each task.
    template <class T>
    static QCoro::Task<QList<std::optional<T>>> run(QList<Task<T>> tasks, Progress onProgress);

    // Probes the node and merges the node's load. Nothing when the node has no id, address,
    // valid port or load figure, or did not answer; never throws. The caller records the
    // score (or 0 for nothing) as the node's mill.
    static QCoro::Task<std::optional<PingModelEntity>> pingNodeEndToEnd(NodeInfoEntity node,
                                                                        qint64 type);

    static PingModelEntity toPingModel(const ProbeRecord& record, qint64 devCount);

private:
    template <class T> struct Batch {
        QList<Task<T>> tasks;
        Progress onProgress;
        qsizetype next = 0;
        int finished = 0;
        QList<std::optional<T>> results;
    };

    template <class T> static QCoro::Task<> drain(std::shared_ptr<Batch<T>> batch);
};

// Probes ip:port over one connection and scores the answers; nothing when the address is
// not an IPv4 literal or the first probe is not answered.
QCoro::Task<std::optional<ProbeRecord>>
_pingNodeCore(qint64 nodeId, QString ip, int port, qint64 type, qint64 vendorType, qint64 weight);

template <class T>
QCoro::Task<QList<std::optional<T>>> PingBatchRunner::run(QList<Task<T>> tasks,
                                                          Progress onProgress) {
    if (tasks.isEmpty())
        co_return {};
    auto batch = std::make_shared<Batch<T>>();
    batch->tasks = std::move(tasks);
    batch->onProgress = std::move(onProgress);
    std::vector<QCoro::Task<>> workers;
    const auto workerCount = std::min<qsizetype>(kSlots, batch->tasks.size());
    for (qsizetype i = 0; i < workerCount; ++i)
        workers.push_back(drain(batch));
    for (const auto& worker : workers)
        co_await worker;
    co_return batch->results;
}

// One pool slot: takes the next task in list order until none is left.
template <class T> QCoro::Task<> PingBatchRunner::drain(std::shared_ptr<Batch<T>> batch) {
    while (batch->next < batch->tasks.size()) {
        const Task<T> task = batch->tasks[batch->next++];
        try {
            auto running = task();
            batch->results.append(co_await running);
        } catch (...) {
            // a failed task only counts as finished
        }
        batch->onProgress(++batch->finished);
    }
}
