/*
 * Drives the built proxy engine library end to end against an in-process node server and a local
 * HTTP origin. It checks routing by mode and rule files, the node's allow lists, argument checks,
 * the process codes the engine reports, heartbeats, large parallel transfers, certificate checks,
 * the destination cache, UDP relay and latency probing. initTestCase creates the test PKI, starts
 * the origin on its own thread, starts the node and loads the library with a shared config. Each
 * case then builds and starts the engine, and cleanup restores every piece of shared state.
 * Traffic comes from the curl binary or raw sockets, and the node's counters show whether a
 * request crossed the tunnel.
 */
#include "EngineLibrary.h"
#include "TestPki.h"
#include "nodes/NodeServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <atomic>
#include <httplib.h>
#include <thread>

namespace {

constexpr int64_t kNodeId = 42;
// The only user name the scripted authority judges; build always signs in with it.
const QByteArray kUser = "guest-7391842";
const QByteArray kBody = "served from the origin";
// Several times the per-stream window, so the transfer only completes if windows reopen.
const std::string kLargeBody(3 * 1024 * 1024 + 17, 'x');

// Gives kUser whatever verdict the case last set and refuses every other user. The verdict is
// atomic because a case writes it while the node may read it.
class ScriptedAuthority : public NodeAuthority {
public:
    std::atomic<AuthVerdict> verdict{AuthVerdict::Ok};
    AuthVerdict authenticate(const AuthRequest& request) override {
        return request.userName == kUser.toStdString() ? verdict.load() : AuthVerdict::AuthRefused;
    }
};

// A SOCKS5 UDP datagram: reserved, no fragment, an IPv4 address, port and payload.
QByteArray socksDatagram(const QHostAddress& host, quint16 port, const QByteArray& payload) {
    QByteArray datagram = QByteArray::fromHex("00000001");
    const auto ip = host.toIPv4Address();
    for (int shift : {24, 16, 8, 0})
        datagram.append(char(ip >> shift));
    // The port is big-endian as well: 5000 (0x1388) becomes 0x13 then 0x88.
    datagram.append(char(port >> 8)).append(char(port));
    return datagram + payload;
}

// Reads exactly size bytes, or fewer when the peer goes quiet for two seconds.
QByteArray readExactly(QTcpSocket& socket, qsizetype size) {
    // Each wait blocks for up to two seconds. When data stops arriving, the loop ends and a short
    // read makes the following compare fail instead of hanging the test.
    while (socket.bytesAvailable() < size && socket.waitForReadyRead(2000)) {
    }
    return socket.read(size);
}

// A default result (exit code -1, empty body) means curl did not finish in time.
struct CurlResult {
    int exitCode = -1;
    QByteArray body;
};

} // namespace

class EngineTunnelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void routesByModeAndRules_data();
    void routesByModeAndRules();
    void refusesDestinationsOffTheNodeAllowList();
    void rejectsBadBuildArguments_data();
    void rejectsBadBuildArguments();
    void reportsTheNodeVerdict_data();
    void reportsTheNodeVerdict();
    void reportsSignInElsewherePushedLater();
    void reportsLostNodeAndReconnects();
    void reportsMissedHeartbeat();
    void carriesLargeBodiesOnParallelStreams();
    void refusesANodeItCannotVerify();
    void cachesEachDestinationOnceUntilTaken();
    void relaysDatagramsToAllowedDestinationsOnly();
    void dopingMeasuresTheEchoDelay();

private:
    QByteArray sharedConfig() const;
    // An empty nodeAddress means the running node's openc address; nodeId is passed through as
    // text so bad ids can be tried.
    intptr_t build(int mode, const QString& nodeAddress = {}, const char* nodeId = "42");
    CurlResult curl(const QStringList& args);
    CurlResult viaSocks(const QString& host);
    void writeRuleFile(const QString& name, const QByteArray& content);

    QTemporaryDir dir_;
    TestPki pki_;
    EngineLibrary engine_;
    ScriptedAuthority authority_;
    // Created only after the PKI exists, because the node needs its certificate and key.
    std::unique_ptr<NodeServer> node_;
    httplib::Server origin_;
    std::thread originThread_;
    int originPort_ = 0;
};

void EngineTunnelTest::initTestCase() {
    QVERIFY(dir_.isValid());
    const auto pkiError = pki_.create(dir_.path());
    QVERIFY2(pkiError.isEmpty(), qPrintable(pkiError));

    origin_.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kBody.toStdString(), "text/plain");
    });
    origin_.Get("/large", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kLargeBody, "application/octet-stream");
    });
    // Binds a free loopback port first, so the port is known before the listening thread starts.
    originPort_ = origin_.bind_to_any_port("127.0.0.1");
    QVERIFY(originPort_ > 0);
    originThread_ = std::thread([this] { origin_.listen_after_bind(); });

    node_ = std::make_unique<NodeServer>(
        NodeSettings{kNodeId, "test", 0, 0, 0}, authority_,
        TlsFiles{pki_.certFile.toStdString(), pki_.keyFile.toStdString()});
    node_->start();

    // The library comes from the build tree named by ZARNITH_BUILD_DIR.
    const auto library = qEnvironmentVariable("ZARNITH_BUILD_DIR") + "/lib/libxproxy.so";
    const auto loadError = engine_.load(library);
    QVERIFY2(loadError.isEmpty(), qPrintable(loadError));
    QCOMPARE(engine_.setConfig(sharedConfig().constData()), 0);
    // Malformed JSON must be refused with 1.
    QCOMPARE(engine_.setConfig("{not json"), 1);
}

// Frequent pings keep the missed-heartbeat case short, while the time-out stays far above any
// stall of a busy machine, so only the case that shortens it can ever see code 4.
QByteArray EngineTunnelTest::sharedConfig() const {
    return QJsonDocument(QJsonObject{{"caFile", pki_.caFile},
                                     {"heartbeatMs", 50},
                                     {"heartbeatTimeoutMs", 10000},
                                     {"connectTimeoutMs", 2000}})
        .toJson();
}

void EngineTunnelTest::cleanupTestCase() {
    // The engine is stopped before the node it is connected to.
    engine_.stop();
    node_->stop();
    // stop makes listen_after_bind return on the origin thread, which lets the join finish.
    origin_.stop();
    if (originThread_.joinable())
        originThread_.join();
}

void EngineTunnelTest::cleanup() {
    // Every case leaves a built or running engine, so each starts from a stopped one.
    engine_.stop();
    // Restored here rather than at the end of a case, so a failing case cannot leak its state.
    QCOMPARE(engine_.setConfig(sharedConfig().constData()), 0);
    // Brings the node back for cases that stopped it.
    node_->start();
    // The node learns of the engine's stop asynchronously; the next case counts sessions.
    QTRY_COMPARE(node_->sessionCount(), 0);
    // An empty whitelist removes whatever routesByModeAndRules set.
    engine_.setDomainRule("", true, true);
    // Drains the destination cache, so cachesEachDestinationOnceUntilTaken starts with nothing
    // cached.
    engine_.take(engine_.getCacheDst());
    authority_.verdict = AuthVerdict::Ok;
    node_->setHeartbeatSilent(false);
    // The rule files are deleted because several rows rely on their absence, where every
    // destination is tunnelled.
    for (const auto* name : {"videodomain.txt", "gamedomain.txt"})
        QFile::remove(dir_.filePath(name));
}

intptr_t EngineTunnelTest::build(int mode, const QString& nodeAddress, const char* nodeId) {
    const auto address =
        nodeAddress.isEmpty()
            ? QStringLiteral("openc://127.0.0.1:%1").arg(node_->nodePort()).toUtf8()
            : nodeAddress.toUtf8();
    auto path = [this](const char* name) { return dir_.filePath(name).toUtf8(); };
    // The rule file paths always point into dir_, whether or not the case wrote the files; mode is
    // the last argument.
    return engine_.buildProxy(address.constData(), nodeId, kUser.constData(), "602913", "debug",
                              path("videoip.mmdb").constData(), path("gameip.mmdb").constData(),
                              path("videodomain.txt").constData(),
                              path("gamedomain.txt").constData(), "machine-id",
                              "Debian GNU/Linux 12", node_->udpPort(), 1, mode);
}

CurlResult EngineTunnelTest::curl(const QStringList& args) {
    QProcess process;
    // The 10 second wait below leaves room beyond curl's own 5 second limit.
    process.start(QStringLiteral("curl"), QStringList{"-s", "--max-time", "5"} + args);
    if (!process.waitForFinished(10000))
        return {};
    return {process.exitCode(), process.readAllStandardOutput()};
}

CurlResult EngineTunnelTest::viaSocks(const QString& host) {
    // localPort(0) is the engine's SOCKS listener; --socks5-hostname makes the engine resolve
    // names, so rules see host names such as localhost.
    return curl({"--socks5-hostname", QStringLiteral("127.0.0.1:%1").arg(engine_.localPort(0)),
                 QStringLiteral("http://%1:%2/").arg(host).arg(originPort_)});
}

void EngineTunnelTest::writeRuleFile(const QString& name, const QByteArray& content) {
    QFile file(dir_.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void EngineTunnelTest::routesByModeAndRules_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("ruleFile");
    QTest::addColumn<QByteArray>("rules");
    QTest::addColumn<QByteArray>("whitelist");
    QTest::addColumn<bool>("httpProxy");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("tunnelled");

    // In each row, a rule file named "" is not written, and tunnelled says whether the node should
    // count one relayed stream.
    QTest::newRow("global tunnels everything")
        << 2 << "" << QByteArray() << QByteArray() << false << "127.0.0.1" << true;
    // Expects a match despite the comment line and the different letter case.
    QTest::newRow("video list match tunnels")
        << 0 << "videodomain.txt" << QByteArray("# video\nLOCALHOST\n") << QByteArray() << false
        << "localhost" << true;
    QTest::newRow("video list miss goes direct")
        << 0 << "videodomain.txt" << QByteArray("localhost\n") << QByteArray() << false
        << "127.0.0.1" << false;
    // Game mode ignores the video list; with no game list present, everything is tunnelled.
    QTest::newRow("game list is the game mode's")
        << 1 << "videodomain.txt" << QByteArray("localhost\n") << QByteArray() << false
        << "localhost" << true;
    QTest::newRow("game list miss goes direct")
        << 1 << "gamedomain.txt" << QByteArray("game.example\n") << QByteArray() << false
        << "localhost" << false;
    QTest::newRow("missing rule files tunnel all")
        << 0 << "" << QByteArray() << QByteArray() << false << "127.0.0.1" << true;
    // The whitelist mixes comma and space separators, and a listed host goes direct even in global
    // mode.
    QTest::newRow("whitelist beats global")
        << 2 << "" << QByteArray() << QByteArray("a.example, localhost b.example") << false
        << "localhost" << false;
    QTest::newRow("http connect tunnels")
        << 2 << "" << QByteArray() << QByteArray() << true << "localhost" << true;
    QTest::newRow("http connect direct") << 0 << "videodomain.txt" << QByteArray("video.example\n")
                                         << QByteArray() << true << "localhost" << false;
}

void EngineTunnelTest::routesByModeAndRules() {
    QFETCH(int, mode);
    QFETCH(QString, ruleFile);
    QFETCH(QByteArray, rules);
    QFETCH(QByteArray, whitelist);
    QFETCH(bool, httpProxy);
    QFETCH(QString, host);
    QFETCH(bool, tunnelled);

    if (!ruleFile.isEmpty())
        writeRuleFile(ruleFile, rules);
    QCOMPARE(build(mode), 0);
    // A successful build reports process code 2.
    QCOMPARE(engine_.queryProcessCode(), 2);
    engine_.setDomainRule(whitelist.constData(), true, true);
    QCOMPARE(engine_.start(), 0);

    // The node outlives the cases, so its counters are compared as differences.
    const auto relayedBefore = node_->relayedStreams();
    const auto url = QStringLiteral("http://%1:%2/").arg(host).arg(originPort_);
    const auto result =
        httpProxy ? curl({"-p", "--proxy",
                          QStringLiteral("http://127.0.0.1:%1").arg(engine_.localPort(1)), url})
                  : viaSocks(host);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.body, kBody);
    // The origin is local, so the body arrives either way; only the node's count tells a tunnelled
    // request from a direct one.
    QCOMPARE(node_->relayedStreams() - relayedBefore, tunnelled ? 1u : 0u);
}

void EngineTunnelTest::refusesDestinationsOffTheNodeAllowList() {
    QCOMPARE(build(2), 0);
    QCOMPARE(engine_.start(), 0);
    const auto refusedBefore = node_->refusedStreams();
    QVERIFY(viaSocks(QStringLiteral("127.0.0.2")).body.isEmpty());
    QCOMPARE(node_->refusedStreams() - refusedBefore, 1u);
    // The same session still serves an allowed destination after a refusal.
    QCOMPARE(viaSocks(QStringLiteral("127.0.0.1")).body, kBody);
}

void EngineTunnelTest::rejectsBadBuildArguments_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("nodeId");
    QTest::addColumn<int>("mode");
    QTest::newRow("wrong scheme") << "http://127.0.0.1:443" << QByteArray("42") << 2;
    QTest::newRow("no port") << "openc://127.0.0.1" << QByteArray("42") << 2;
    QTest::newRow("port out of range") << "openc://127.0.0.1:65536" << QByteArray("42") << 2;
    // An empty address here falls back to the running node's address, so only the id or the mode
    // is wrong.
    QTest::newRow("id not decimal") << "" << QByteArray("4x2") << 2;
    QTest::newRow("unknown mode") << "" << QByteArray("42") << 3;
}

void EngineTunnelTest::rejectsBadBuildArguments() {
    QFETCH(QString, address);
    QFETCH(QByteArray, nodeId);
    QFETCH(int, mode);
    QVERIFY(build(mode, address, nodeId.constData()) != 0);
    // A refused build leaves the process code at 0.
    QCOMPARE(engine_.queryProcessCode(), 0);
}

void EngineTunnelTest::reportsTheNodeVerdict_data() {
    QTest::addColumn<int>("verdict");
    QTest::addColumn<QByteArray>("nodeId");
    QTest::newRow("auth refused") << 5 << QByteArray("42");
    QTest::newRow("node refused") << 6 << QByteArray("42");
    QTest::newRow("membership used up") << 7 << QByteArray("42");
    QTest::newRow("signed in elsewhere") << 8 << QByteArray("42");
    // The verdict is scripted only for node 42; id 43 expects 6 from the node itself.
    QTest::newRow("unknown node id") << 6 << QByteArray("43");
}

void EngineTunnelTest::reportsTheNodeVerdict() {
    QFETCH(int, verdict);
    QFETCH(QByteArray, nodeId);
    if (nodeId == "42")
        authority_.verdict = AuthVerdict(verdict);
    QCOMPARE(build(2, {}, nodeId.constData()), 0);
    // start returns the node's verdict, queryProcessCode keeps it, and no traffic passes.
    QCOMPARE(engine_.start(), verdict);
    QCOMPARE(engine_.queryProcessCode(), verdict);
    QVERIFY(viaSocks(QStringLiteral("127.0.0.1")).body.isEmpty());
}

void EngineTunnelTest::reportsSignInElsewherePushedLater() {
    QCOMPARE(build(2), 0);
    QCOMPARE(engine_.start(), 0);
    // The verdict arrives after the session is running, so the engine must react to a pushed
    // message.
    node_->kick(kUser.toStdString(), 8);
    QTRY_COMPARE(engine_.queryProcessCode(), 8);
    QTRY_COMPARE(node_->sessionCount(), 0);
}

void EngineTunnelTest::reportsLostNodeAndReconnects() {
    QCOMPARE(build(2), 0);
    QCOMPARE(engine_.start(), 0);
    node_->stop();
    // Losing the node is reported as 3.
    QTRY_COMPARE(engine_.queryProcessCode(), 3);
    engine_.reconn();
    // Reconnecting while the node is down leaves 3.
    QCOMPARE(engine_.queryProcessCode(), 3);

    node_->start();
    engine_.reconn();
    // Once the node is back, reconn restores code 2 before it returns.
    QCOMPARE(engine_.queryProcessCode(), 2);
    QCOMPARE(viaSocks(QStringLiteral("127.0.0.1")).body, kBody);
    engine_.stop();
    QCOMPARE(engine_.queryProcessCode(), 0);
    // Stopping also closes the local listeners, so the port reads 0.
    QCOMPARE(engine_.localPort(0), 0);
}

void EngineTunnelTest::reportsMissedHeartbeat() {
    // Only the time-out is changed; cleanup restores the shared config.
    QCOMPARE(engine_.setConfig(R"({"heartbeatTimeoutMs": 300})"), 0);
    QCOMPARE(build(2), 0);
    QCOMPARE(engine_.start(), 0);
    // The node stops answering heartbeats, so the shortened time-out expires and code 4 is
    // reported.
    node_->setHeartbeatSilent(true);
    QTRY_COMPARE(engine_.queryProcessCode(), 4);
}

void EngineTunnelTest::carriesLargeBodiesOnParallelStreams() {
    QCOMPARE(build(2), 0);
    QCOMPARE(engine_.start(), 0);
    const auto proxy = QStringLiteral("127.0.0.1:%1").arg(engine_.localPort(0));
    const auto url = QStringLiteral("http://127.0.0.1:%1/large").arg(originPort_);
    // curl fetches both URLs at once over two streams of the one node link.
    const auto result = curl({"--parallel", "--socks5-hostname", proxy, url, url});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.body.size(), qsizetype(2 * kLargeBody.size()));
    // Every byte must be 'x'; a lost or duplicated chunk would change the size or the content.
    QVERIFY(result.body.count('x') == result.body.size());
}

void EngineTunnelTest::refusesANodeItCannotVerify() {
    // With no CA file the engine cannot verify the node's certificate.
    QCOMPARE(engine_.setConfig(R"({"caFile": ""})"), 0);
    QCOMPARE(build(2), 0);
    // start reports 3, and no session ever reaches the node.
    QCOMPARE(engine_.start(), 3);
    QCOMPARE(engine_.queryProcessCode(), 3);
    QCOMPARE(node_->sessionCount(), 0);
}

void EngineTunnelTest::cachesEachDestinationOnceUntilTaken() {
    QCOMPARE(build(2), 0);
    QCOMPARE(engine_.start(), 0);
    // take returns an empty string when nothing has been cached.
    QCOMPARE(engine_.take(engine_.getCacheDst()), QString());
    viaSocks(QStringLiteral("127.0.0.1"));
    viaSocks(QStringLiteral("localhost"));
    viaSocks(QStringLiteral("127.0.0.1"));
    // Each destination appears once as host:port, in first-visit order, joined by '|'.
    const auto expected = QStringLiteral("127.0.0.1:%1|localhost:%1").arg(originPort_);
    QCOMPARE(engine_.take(engine_.getCacheDst()), expected);
    // After a take, the cache reads empty again as a null pointer.
    QCOMPARE(engine_.getCacheDst(), nullptr);
}

void EngineTunnelTest::relaysDatagramsToAllowedDestinationsOnly() {
    QCOMPARE(build(2), 0);
    QCOMPARE(engine_.start(), 0);

    const QHostAddress allowedHost(QStringLiteral("127.0.0.1"));
    const QHostAddress offListHost(QStringLiteral("127.0.0.2"));
    // offList sits on the address the node must refuse; it only shows whether anything leaked
    // there.
    QUdpSocket echo, offList, client;
    QVERIFY(echo.bind(allowedHost, 0));
    QVERIFY(offList.bind(offListHost, 0));
    QVERIFY(client.bind(allowedHost, 0));
    // echo returns each datagram to its sender unchanged.
    connect(&echo, &QUdpSocket::readyRead, &echo, [&echo] {
        while (echo.hasPendingDatagrams()) {
            const auto datagram = echo.receiveDatagram();
            echo.writeDatagram(datagram.makeReply(datagram.data()));
        }
    });

    // The association lives as long as this control connection.
    QTcpSocket control;
    control.connectToHost(allowedHost, engine_.localPort(0));
    QVERIFY(control.waitForConnected(2000));
    // The SOCKS5 greeting, which must be answered with the no-authentication choice.
    control.write(QByteArray::fromHex("050100"));
    QCOMPARE(readExactly(control, 2), QByteArray::fromHex("0500"));
    // A UDP ASSOCIATE request; the 10-byte reply gives the relay address.
    control.write(QByteArray::fromHex("05030001000000000000"));
    const auto reply = readExactly(control, 10);
    QCOMPARE(reply.left(4), QByteArray::fromHex("05000001"));
    // The relay port is the reply's last two bytes, high byte first.
    const auto relayPort = quint16((quint8(reply[8]) << 8) | quint8(reply[9]));

    const auto relayedBefore = node_->relayedDatagrams();
    const QByteArray payload = "echo me through the node";
    // Sent first, so by the time the echo is back the node has already dropped it.
    client.writeDatagram(socksDatagram(offListHost, offList.localPort(), "not for the node"),
                         allowedHost, relayPort);
    client.writeDatagram(socksDatagram(allowedHost, echo.localPort(), payload), allowedHost,
                         relayPort);
    QTRY_VERIFY(client.hasPendingDatagrams());
    // The echo comes back wrapped in the echo socket's own address header.
    QCOMPARE(client.receiveDatagram().data(),
             socksDatagram(allowedHost, echo.localPort(), payload));
    // Only the allowed datagram was relayed; the off-list one was dropped before reaching
    // 127.0.0.2.
    QCOMPARE(node_->relayedDatagrams() - relayedBefore, 1u);
    QVERIFY(!offList.hasPendingDatagrams());
}

void EngineTunnelTest::dopingMeasuresTheEchoDelay() {
    // The slow node's 80 is the floor the measured mill must reach.
    NodeServer slow(NodeSettings{7, "slow", 0, 0, 0, 80}, authority_,
                    TlsFiles{pki_.certFile.toStdString(), pki_.keyFile.toStdString()});
    // The silent node accepts probes but never echoes them.
    NodeServer silent(NodeSettings{8, "silent", 0, 0, 0, 0, true}, authority_,
                      TlsFiles{pki_.certFile.toStdString(), pki_.keyFile.toStdString()});
    slow.start();
    silent.start();
    // mill and state are left null for the engine to fill in.
    auto entry = [](int id, const QString& addr) {
        return QJsonObject{{"nodeId", id},
                           {"addr", addr},
                           {"mill", QJsonValue::Null},
                           {"state", QJsonValue::Null}};
    };
    const QJsonArray request{entry(7, QStringLiteral("127.0.0.1:%1").arg(slow.pingPort())),
                             entry(8, QStringLiteral("127.0.0.1:%1").arg(silent.pingPort())),
                             entry(9, QStringLiteral("no port"))};
    // doping returns a pointer that take turns into a string.
    const auto reply = engine_.take(engine_.doping(QJsonDocument(request).toJson().constData(), 0));
    const auto results = QJsonDocument::fromJson(reply.toUtf8()).array();
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[0]["nodeId"].toInt(), 7);
    const auto mill = results[0]["mill"].toInt();
    // The upper bound leaves room for a busy machine while still catching a wrong value.
    QVERIFY2(mill >= 80 && mill < 600, qPrintable(reply));
    QCOMPARE(results[1]["nodeId"].toInt(), 8);
    QCOMPARE(results[1]["mill"].toInt(), 0);
    QCOMPARE(results[2]["mill"].toInt(), 0);
    // Input that is not JSON yields an empty array.
    QCOMPARE(engine_.take(engine_.doping("garbage", 0)), QStringLiteral("[]"));
}

QTEST_GUILESS_MAIN(EngineTunnelTest)
#include "tst_engine_tunnel.moc"
