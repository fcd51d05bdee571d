/*
 * Drives the real end-to-end ping against EchoServer peers and checks what the result says about
 * sampling, timing, the node's own figures, and which nodes are refused before any connection is
 * made. Each test builds its server first so the port is known, then blocks on the probe coroutine
 * through ping.
 */
#include "EchoServer.h"
#include "nodes/PingBatchRunner.h"

#include <QCoroTask>
#include <QTest>

namespace {

// A node that passes every check: a loopback IPv4 address, the server's port and a load of 120,
// well under the 501 that counts as full.
NodeInfoEntity nodeAt(quint16 port) {
    NodeInfoEntity node;
    node.nodeId = 42;
    node.nodeIP = QStringLiteral("127.0.0.1");
    node.pingPort = port;
    node.vendorType = 2;
    node.weight = 9;
    node.devCount = 120;
    return node;
}

// Blocks the test on the coroutine with QCoro::waitFor; type defaults to 0 and is copied into the
// result.
std::optional<PingModelEntity> ping(const NodeInfoEntity& node, qint64 type = 0) {
    return QCoro::waitFor(PingBatchRunner::pingNodeEndToEnd(node, type));
}

} // namespace

class ProbeEchoTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // unsampled: probes the server saw that did not become samples (warm-up, lost answers).
    void probesAgainstEchoServer_data() {
        QTest::addColumn<QList<int>>("delays");
        QTest::addColumn<EchoServer::Shape>("shape");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<int>("unsampled");
        QTest::addColumn<int>("minMill");

        using S = EchoServer::Shape;
        QTest::newRow("steady node") << QList<int>{30} << S::Plain << true << 0 << 30;
        QTest::newRow("garbage before each echo")
            << QList<int>{30} << S::Garbage << true << 0 << 30;
        QTest::newRow("echo split in two writes") << QList<int>{30} << S::Split << true << 0 << 30;
        QTest::newRow("foreign marker block first")
            << QList<int>{30} << S::ForeignFirst << true << 0 << 30;
        // With delays {170, 30} the 170 ms first answer buys one extra probe that is not counted
        // as a sample, so the server sees one more probe than the result's count.
        QTest::newRow("first answer over 150 ms gets a warm-up probe")
            << QList<int>{170, 30} << S::Plain << true << 1 << 30;
        QTest::newRow("first answer under 150 ms gets none")
            << QList<int>{100, 30} << S::Plain << true << 0 << 30;
        // The second probe is answered after 700 ms and counted as lost, while the third and later
        // ones go back to 30 ms.
        QTest::newRow("echo after 700 ms is a lost sample")
            << QList<int>{30, 700, 30} << S::Plain << true << 1 << 30;
        QTest::newRow("first echo after 700 ms: no result")
            << QList<int>{700} << S::Plain << false << 1 << 0;
        // A negative delay makes EchoServer never answer, so the only probe sent is the one it
        // saw.
        QTest::newRow("unanswered first probe: no result")
            << QList<int>{-1} << S::Plain << false << 1 << 0;
    }
    void probesAgainstEchoServer() {
        QFETCH(QList<int>, delays);
        QFETCH(EchoServer::Shape, shape);
        QFETCH(bool, answers);
        QFETCH(int, unsampled);
        QFETCH(int, minMill);
        EchoServer server(delays, shape);

        const auto result = ping(nodeAt(server.port()));

        QCOMPARE(result.has_value(), answers);
        // Every probe of one ping shares a single connection, including the unanswered ones.
        QCOMPARE(server.connections(), 1);
        if (!result) {
            QCOMPARE(server.probesReceived(), unsampled);
            return;
        }
        // count is the number of samples behind the result, so the difference is the probes that
        // never became one.
        QCOMPARE(server.probesReceived() - *result->count, unsampled);
        QVERIFY2(*result->mill >= minMill, qPrintable(QString::number(*result->mill)));
    }

    void onlyTheFirstAnswerScoresAlone() {
        // Probe 0 is answered after 30 ms and no later probe is; the result still stands on that
        // one sample, and five probes reach the server in all.
        EchoServer server({30, -1});
        const auto result = ping(nodeAt(server.port()));
        QVERIFY(result);
        QCOMPARE(*result->count, 1);
        QCOMPARE(server.probesReceived(), 5);
        QVERIFY(*result->mill >= 30);
    }

    void resultCarriesTheNodeFigures_data() {
        QTest::addColumn<qint64>("devCount");
        QTest::addColumn<qint64>("state");
        QTest::newRow("load 500 is not full") << qint64(500) << qint64(0);
        // A load above 500 sets state 3; a load of exactly 500 leaves state 0.
        QTest::newRow("load 501 is full") << qint64(501) << qint64(3);
    }
    void resultCarriesTheNodeFigures() {
        QFETCH(qint64, devCount);
        QFETCH(qint64, state);
        EchoServer server({5});
        NodeInfoEntity node = nodeAt(server.port());
        node.devCount = devCount;

        const auto result = ping(node, 1);

        QVERIFY(result);
        QCOMPARE(result->nodeId, node.nodeId);
        QCOMPARE(result->nodeIP, node.nodeIP);
        QCOMPARE(result->pingPort, node.pingPort);
        QCOMPARE(result->type, qint64(1));
        QCOMPARE(result->vendorType, node.vendorType);
        QCOMPARE(result->weight, node.weight);
        QCOMPARE(result->devCount, devCount);
        QCOMPARE(result->state, state);
        // addr stays unset in a probe result.
        QVERIFY(!result->addr);
    }

    void refusesUnprobeableNodes_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<std::optional<qint64>>("port");
        QTest::addColumn<bool>("hasDevCount");
        QTest::newRow("host name") << "localhost" << std::optional<qint64>() << true;
        QTest::newRow("IPv6 literal") << "::1" << std::optional<qint64>() << true;
        QTest::newRow("short IPv4 form") << "127.1" << std::optional<qint64>() << true;
        QTest::newRow("empty address") << "" << std::optional<qint64>() << true;
        QTest::newRow("port 0") << "127.0.0.1" << std::optional<qint64>(0) << true;
        QTest::newRow("port 65536") << "127.0.0.1" << std::optional<qint64>(65536) << true;
        QTest::newRow("no load figure") << "127.0.0.1" << std::optional<qint64>() << false;
    }
    void refusesUnprobeableNodes() {
        QFETCH(QString, ip);
        QFETCH(std::optional<qint64>, port);
        QFETCH(bool, hasDevCount);
        EchoServer server({5});
        NodeInfoEntity node = nodeAt(server.port());
        node.nodeIP = ip;
        if (port)
            node.pingPort = *port;
        if (!hasDevCount)
            node.devCount.reset();

        // Zero connections means each of these nodes is refused by checks on its address, port or
        // load before any socket is opened.
        QVERIFY(!ping(node));
        QCOMPARE(server.connections(), 0);
    }

    void closedPortGivesNoResult() {
        quint16 closedPort;
        {
            // The server is destroyed at the end of this block, so nothing from this test listens
            // on the port when the probe runs.
            EchoServer server({5});
            closedPort = server.port();
        }
        QVERIFY(!ping(nodeAt(closedPort)));
    }
};

QTEST_GUILESS_MAIN(ProbeEchoTest)
#include "tst_probe_echo.moc"
