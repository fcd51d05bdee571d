/*
 * Measures one node's latency. The address and port are validated, a ProbeSession is opened,
 * probes with rising tokens are sent, and the answered round trips are scored by rtt::_scoreRtt.
 * The score is then merged with the node's load into a PingModelEntity. Connection and probe
 * failures are traced in debug builds and become an empty result, so callers of pingNodeEndToEnd
 * only ever see a value or nothing.
 */
#include "nodes/PingBatchRunner.h"

#include "nodes/ProbeSession.h"
#include "nodes/RttScore.h"

#include <QCoroTimer>
#include <QDebug>
#include <QHostAddress>

namespace {

// Only the canonical dotted-quad form counts: host names would need a resolver and IPv6 is
// not served by the probe ports.
std::optional<QHostAddress> ipv4Literal(const QString& ip) {
    const QHostAddress address(ip);
    // Comparing against toString() rejects any text that parses to an IPv4 address but is not
    // spelled exactly as Qt prints it.
    if (address.protocol() != QAbstractSocket::IPv4Protocol || address.toString() != ip)
        return std::nullopt;
    return address;
}

bool isValidPort(qint64 port) {
    return port >= 1 && port <= 65535;
}

quint64 wallClockMicros() {
    using namespace std::chrono;
    return static_cast<quint64>(
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

void traceFailure(const char* kind, const char* what) {
#ifndef NDEBUG
    qDebug().noquote() << QStringLiteral("%1_exception=%2").arg(kind, what);
#else
    Q_UNUSED(kind);
    Q_UNUSED(what);
#endif
}

// Sends probes one after another with tokens counting up from the wall clock.
class ProbeSequence {
public:
    // Starting at the wall clock in microseconds makes tokens of successive sessions unlikely to
    // collide; ProbeSession::probe keeps only their low 32 bits as the echo key.
    explicit ProbeSequence(ProbeSession* session) : _session(session), _next(wallClockMicros()) {}

    // Each probe gets a fresh token, so a late echo of an earlier timed-out probe is not matched
    // to this one.
    QCoro::Task<std::optional<int>> next() { return _session->probe(_next++); }

    QCoro::Task<std::optional<int>> afterPause() {
        co_await QCoro::sleepFor(PingBatchRunner::kProbePause);
        co_return co_await next();
    }

    // Two paused probes; the answered ones become samples.
    QCoro::Task<QList<int>> sampleTwice() {
        QList<int> samples;
        // An unanswered probe just leaves one sample fewer; a ProbeFailure from a failed write
        // propagates to the caller.
        for (int i = 0; i < 2; ++i) {
            if (const auto rtt = co_await afterPause())
                samples.append(*rtt);
        }
        co_return samples;
    }

private:
    ProbeSession* _session;
    quint64 _next;
};

QCoro::Task<std::optional<QList<int>>> collectSamples(ProbeSession* session) {
    ProbeSequence sequence(session);
    const auto first = co_await sequence.next();
    // No answer to the first probe means the node counts as silent and no further probes are sent.
    if (!first)
        co_return std::nullopt;
    // The warm-up result is discarded, but the slow first answer stays a sample: first 200 ms
    // gives one extra probe, then samples start with 200.
    if (*first > PingBatchRunner::kWarmUpThresholdMs)
        co_await sequence.afterPause();
    QList<int> samples{*first};
    samples += co_await sequence.sampleTwice();
    // With at most two samples so far (for example, one follow-up went unanswered) or high jitter,
    // two more probes run, for at most five samples.
    if (rtt::shouldProbeMore(samples))
        samples += co_await sequence.sampleTwice();
    co_return samples;
}

} // namespace

QCoro::Task<std::optional<ProbeRecord>>
_pingNodeCore(qint64 nodeId, QString ip, int port, qint64 type, qint64 vendorType, qint64 weight) {
    const auto address = ipv4Literal(ip);
    if (!address || !isValidPort(port))
        co_return std::nullopt;

    // deleteLater: the last probe may resume this coroutine from the session's own signal.
    std::unique_ptr<ProbeSession, void (*)(ProbeSession*)> session(new ProbeSession,
                                                                   [](ProbeSession* s) {
                                                                       // The deleter runs on every exit, including after an
                                                                       // exception, so no timer or waiting probe outlives
                                                                       // this coroutine.
                                                                       s->cleanup();
                                                                       s->deleteLater();
                                                                   });
    std::optional<QList<int>> samples;
    try {
        auto connecting = session->connectTo(*address, static_cast<quint16>(port),
                                             PingBatchRunner::kConnectTimeout);
        co_await connecting;
        samples = co_await collectSamples(session.get());
    } catch (const ProbeFailure& failure) {
        // A caught failure leaves samples empty, which turns into an empty result below.
        traceFailure(failure.kind, failure.what());
    } catch (const std::exception& error) {
        traceFailure("unexpected", error.what());
    }
    if (!samples)
        co_return std::nullopt;
    // The score becomes mill and the sample count becomes count; state stays 0 until toPingModel
    // applies the load.
    co_return ProbeRecord{nodeId,
                          ip,
                          port,
                          type,
                          vendorType,
                          weight,
                          rtt::_scoreRtt(*samples),
                          0,
                          static_cast<int>(samples->size())};
}

PingModelEntity PingBatchRunner::toPingModel(const ProbeRecord& record, qint64 devCount) {
    PingModelEntity model;
    model.nodeId = record.nodeId;
    model.nodeIP = record.nodeIP;
    model.pingPort = record.pingPort;
    model.type = record.type;
    model.vendorType = record.vendorType;
    model.weight = record.weight;
    model.mill = record.mill;
    model.count = record.count;
    model.devCount = devCount;
    // Load above kFullDevCount marks the node full: 501 gives kStateFull, while 500 gives 0.
    model.state = devCount > kFullDevCount ? kStateFull : 0;
    return model;
}

QCoro::Task<std::optional<PingModelEntity>> PingBatchRunner::pingNodeEndToEnd(NodeInfoEntity node,
                                                                              qint64 type) {
    // These checks run first so that the dereferences below are valid. A missing port becomes 0,
    // which isValidPort rejects.
    if (!node.nodeId || node.nodeIP.value_or(QString()).isEmpty() ||
        !isValidPort(node.pingPort.value_or(0)) || !node.devCount)
        co_return std::nullopt;
    try {
        // Started outside the co_await: GCC 12 mishandles temporaries inside one.
        auto probing = _pingNodeCore(*node.nodeId, *node.nodeIP, static_cast<int>(*node.pingPort),
                                     type, node.vendorType.value_or(0), node.weight.value_or(0));
        const auto record = co_await probing;
        if (!record)
            co_return std::nullopt;
        co_return toPingModel(*record, *node.devCount);
    } catch (const std::exception& error) {
        traceFailure("unexpected", error.what());
        co_return std::nullopt;
    }
}
