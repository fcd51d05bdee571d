/*
 * Runs the client's own sign-in, area list fetch, node probing and choice, latency report and
 * tunnel code against a local service fixture and the built engine library. initTestCase starts
 * the service with a one-area fleet whose nodes echo probes after set delays, then points the
 * build config and request client at it. It then signs in as a guest, starts a loopback HTTP
 * origin and installs the engine through the connection manager. Both cases share that guest, the
 * manager and the origin. main moves HOME into a temporary folder for the whole run.
 */
#include "EngineLibrary.h"
#include "ServiceFixture.h"
#include "TaskTestHelpers.h"
#include "api/ApiService.h"
#include "api/BuildConfig.h"
#include "api/NetWorkConfig.h"
#include "engine/AppExitCoordinator.h"
#include "engine/OpenConnectManager.h"
#include "viewmodel/HomePageVM.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <httplib.h>
#include <iterator>
#include <thread>

namespace {

const QByteArray kOriginBody = "served from the origin behind the node";
constexpr int kVideoMode = 0;
constexpr int kGlobalMode = 2;

// One fleet node: its id, the delay before it echoes a probe, and whether it never echoes.
struct FleetNode {
    qint64 nodeId;
    int pingDelayMs;
    bool silent = false; // accepts the probe connection and never echoes
};
// Backend order differs from delay order, so neither order alone picks the winner.
const QList<FleetNode> kFleet = {{3001, 150}, {3002, 5}, {3003, 60}, {3004, 0, true}};
// Node 3002 has the smallest delay (5 ms).
constexpr qint64 kNearestNodeId = 3002;
constexpr qint64 kSilentNodeId = 3004;

// The ids of the echoing nodes, nearest first.
QList<qint64> echoingIdsByDelay() {
    // Silent nodes are dropped, and the rest are sorted by delay: 3002 (5), 3003 (60), 3001 (150).
    QList<FleetNode> echoing;
    std::copy_if(kFleet.begin(), kFleet.end(), std::back_inserter(echoing),
                 [](const FleetNode& node) { return !node.silent; });
    std::sort(echoing.begin(), echoing.end(),
              [](const FleetNode& a, const FleetNode& b) { return a.pingDelayMs < b.pingDelayMs; });
    QList<qint64> ids;
    for (const FleetNode& node : echoing)
        ids << node.nodeId;
    return ids;
}

// pingDelayMs and pingSilent tell the service fixture how this node answers probes.
QJsonObject videoNode(const FleetNode& fleetNode) {
    return {{"nodeId", fleetNode.nodeId},
            {"nodeName", QStringLiteral("节点 %1").arg(fleetNode.nodeId)},
            {"nodePort", 0},
            {"udpPort", 0},
            {"pingPort", 0},
            {"vipLevel", 0},
            {"nodeType", 1},
            {"nodeStatus", 1},
            {"vendorType", 1},
            {"weight", 10},
            {"isPing", 1},
            {"machineType", 1},
            {"tagId", 0},
            {"devCount", 10},
            {"pingDelayMs", fleetNode.pingDelayMs},
            {"pingSilent", fleetNode.silent}};
}

// One catch-all video area whose nodes echo the probe after different delays.
void useVideoFleet(QJsonObject& config) {
    QJsonArray nodes;
    for (const FleetNode& fleetNode : kFleet)
        nodes.append(videoNode(fleetNode));
    // The videoAll group is what makes the area appear in the fetched videoAll list.
    const QJsonObject area{{"areaId", 9},
                           {"areaName", QStringLiteral("中国香港")},
                           {"areaIconUrl", ""},
                           {"groups", QJsonArray{"videoAll"}},
                           {"nodes", nodes}};
    // Replaces any areas the fixture config already held.
    config["areas"] = QJsonArray{area};
}

QJsonObject jsonObjectOf(const ReqReportPingEntity& report) {
    // Compared as JSON objects, so key order in the text does not matter.
    return QJsonDocument::fromJson(toJsonText(report).toUtf8()).object();
}

QList<qint64> idsOf(const QList<PingModelEntity>& results) {
    QList<qint64> ids;
    for (const PingModelEntity& result : results)
        ids << result.nodeId.value_or(0);
    return ids;
}

} // namespace

// Sign-in, area list, real latency probing, node choice, latency report and a real tunnel
// through the chosen node, each against the running local service and the built engine.
class StackTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void nearestNodeWinsAndItsReportReachesTheService();
    void tunnelsThroughTheServiceNodeUntilSignedInElsewhere();

private:
    void signInAsGuest();
    void startOrigin();
    void installEngine();
    ResultAreaEntity fetchAreaList(HomePageVM& vm);
    // Blocks until the manager's task finishes.
    qint64 processCode() { return runTask(manager->getProcessCode()); }
    QByteArray curlThroughSocks(quint16 socksPort);

    ServiceFixture service;
    UserInfoEntity guest;
    QTemporaryDir dataDir;
    AppExitCoordinator exitCoordinator;
    std::unique_ptr<OpenConnectManager> manager;
    httplib::Server origin;
    std::thread originThread;
    int originPort = 0;
};

void StackTest::initTestCase() {
    // useVideoFleet edits the service config before the service starts.
    QVERIFY2(service.start(useVideoFleet), qPrintable(service.errorString()));
    // The built-in values must be the ones the service expects, or a real client fails too.
    QCOMPARE(service.defaultUserId(), BuildConfig::instance().defaultUserId);
    // Guest proxy password.
    QCOMPARE(service.guestProxyPassword(), BuildConfig::instance().fallbackProxyPassword);

    // Before the process-wide request client is first used: it reads both once.
    BuildConfig::instance().extraCaFile = service.caFile();
    NetWorkConfig::setBaseUrlList(service.apiUrls());

    signInAsGuest();
    startOrigin();
    installEngine();
}

void StackTest::cleanupTestCase() {
    if (manager)
        runTask(manager->stopConnectLib());
    origin.stop();
    if (originThread.joinable())
        originThread.join();
    service.stop();
}

// What the splash screen keeps after a guest sign-in.
void StackTest::signInAsGuest() {
    // Uses the real request client, so this also proves the CA file and base URLs took effect.
    const auto login = runTask(ApiService::instance().guestLogin());
    QVERIFY(login && login->token && login->userInfo && login->userInfo->userId);
    QVERIFY(login->userInfo->userName && !login->userInfo->userName->isEmpty());
    guest = *login->userInfo;
    SpUtil& store = SpUtil::instance();
    // Each store write must succeed before the cases rely on the stored sign-in.
    QVERIFY(runTask(store.putString(StoreKeys::token, *login->token)));
    QVERIFY(runTask(store.putInt(StoreKeys::userid, *guest.userId)));
    QVERIFY(runTask(store.setUserInfo(guest)));
    // Any stored password is removed.
    QVERIFY(runTask(store.removePassword()));
}

void StackTest::startOrigin() {
    origin.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(kOriginBody.toStdString(), "text/plain");
    });
    // A free loopback port, known before the listening thread starts.
    originPort = origin.bind_to_any_port("127.0.0.1");
    QVERIFY(originPort > 0);
    originThread = std::thread([this] { origin.listen_after_bind(); });
}

// The engine reads its settings beside the installed library when it is first loaded, so the
// service's test CA is named there before the manager installs and loads it.
void StackTest::installEngine() {
    QVERIFY(dataDir.isValid());
    const QString libs = dataDir.filePath(QStringLiteral("libs"));
    QVERIFY(QDir().mkpath(libs));
    QFile settings(libs + QStringLiteral("/xproxy.json"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write(QJsonDocument(QJsonObject{{"caFile", service.caFile()}}).toJson());
    settings.close();

    const QString builtEngine = qEnvironmentVariable("ZARNITH_BUILD_DIR") + "/lib/libxproxy.so";
    manager = std::make_unique<OpenConnectManager>(SpUtil::instance(), exitCoordinator,
                                                   dataDir.path(), builtEngine);
    runTask(manager->loadLib());
    // The manager must have installed the library into the same libs folder that holds the
    // settings file.
    QCOMPARE(manager->libPath(), libs + "/" + OpenConnectManager::kLibraryFileName);
}

// A failure is only logged; the empty result then fails the caller's check on videoAll.
ResultAreaEntity StackTest::fetchAreaList(HomePageVM& vm) {
    std::optional<ResultAreaEntity> fetched;
    QString failure;
    runTask(vm.getAreaList([&fetched](const ResultAreaEntity& areas) { fetched = areas; },
                           [&failure](const ApiException& error) { failure = error.msg; }));
    if (!failure.isEmpty())
        qWarning("area list failed: %s", qPrintable(failure));
    return fetched.value_or(ResultAreaEntity{});
}

void StackTest::nearestNodeWinsAndItsReportReachesTheService() {
    OpenConnectManager* engine = manager.get();
    // The attempt check comes from the manager, and the default backend is the real ApiService.
    HomePageVM vm([engine](qint64 attempt) { return engine->isCurrentAttempt(attempt); });
    vm.setProxyMode(kVideoMode);
    const ResultAreaEntity fetched = fetchAreaList(vm);
    QVERIFY(fetched.videoAll && fetched.videoAll->size() == 1);
    QCOMPARE(fetched.videoAll->first().nodes.value_or(QList<NodeInfoEntity>{}).size(),
             kFleet.size());

    const auto location = runTask(ApiService::instance().checkUser());
    QVERIFY(location);
    // The selector receives this attempt id along with the area list, mode and location.
    const qint64 attempt = manager->beginAttempt();
    const auto chosen = runTask(
        vm.selector()._getShortestPing(vm.areaList(), vm.proxyMode(), location->location, attempt));
    QVERIFY(chosen);
    QCOMPARE(chosen->nodeId.value_or(0), kNearestNodeId);
    // The selector's last progress value, forwarded into countdownCount.
    QCOMPARE(vm.countdownCount(), 80);

    // Every echoing node answered, no faster than its configured echo delay, in delay order;
    // the silent one is scored 0 and left out of the ranking and the report.
    QHash<qint64, qint64> measured;
    // The probes wrote their scores into the view model's shared area list, so the scores are read
    // from there.
    for (const NodeInfoEntity& node : *vm.areaList()->videoAll->first().nodes)
        measured[*node.nodeId] = node.mill.value_or(-1);
    QCOMPARE(measured.value(kSilentNodeId), 0);
    for (const FleetNode& fleetNode : kFleet) {
        if (fleetNode.silent)
            continue;
        QVERIFY2(measured[fleetNode.nodeId] >= fleetNode.pingDelayMs,
                 qPrintable(QStringLiteral("node %1 measured %2 ms")
                                .arg(fleetNode.nodeId)
                                .arg(measured[fleetNode.nodeId])));
    }
    const QList<qint64> nearestFirst = echoingIdsByDelay();
    for (qsizetype i = 1; i < nearestFirst.size(); ++i)
        QVERIFY(measured[nearestFirst[i - 1]] < measured[nearestFirst[i]]);
    QCOMPARE(nearestFirst.first(), kNearestNodeId);
    // The chosen node is left out of the ranking, so this expects the runners-up 3003 and 3001.
    QCOMPARE(idsOf(vm.rankedCandidates()), nearestFirst.mid(1));

    // The report carries the scores the probes wrote into the area list.
    const auto report = vm.pendingPingReport();
    QVERIFY(report);
    QCOMPARE(report->nodeId.value_or(0), kNearestNodeId);
    QCOMPARE(report->mill.value_or(0), measured[kNearestNodeId]);
    QCOMPARE(report->dst.value_or(QString()), QStringLiteral("127.0.0.1"));
    QVERIFY(report->count.value_or(0) >= 3);
    // One entry per echoing node, three here; the silent node has none.
    QCOMPARE(report->nodeMills.value_or(QList<ReqReportPingEntity>{}).size(), nearestFirst.size());
    for (const ReqReportPingEntity& entry : *report->nodeMills)
        QCOMPARE(entry.mill.value_or(0), measured.value(entry.nodeId.value_or(0)));

    // A successful send keeps the pending report, so the stored record can be compared with it.
    runTask(vm.reportPing());
    const QJsonArray stored = service.records(QStringLiteral("ping"), 1);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().toObject(), jsonObjectOf(*vm.pendingPingReport()));
    // Video mode 0 passes through reportedMode unchanged.
    QCOMPARE(stored.first().toObject().value("mode").toInt(-1), kVideoMode);
}

QByteArray StackTest::curlThroughSocks(quint16 socksPort) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), {"-s", "--max-time", "5", "--socks5-hostname",
                                        QStringLiteral("127.0.0.1:%1").arg(socksPort),
                                        QStringLiteral("http://127.0.0.1:%1/").arg(originPort)});
    // A timeout or a curl error gives an empty body.
    if (!curl.waitForFinished(10000) || curl.exitCode() != 0)
        return {};
    return curl.readAllStandardOutput();
}

void StackTest::tunnelsThroughTheServiceNodeUntilSignedInElsewhere() {
    OpenConnectManager* engine = manager.get();
    HomePageVM vm([engine](qint64 attempt) { return engine->isCurrentAttempt(attempt); });
    const ResultAreaEntity fetched = fetchAreaList(vm);
    QVERIFY(fetched.videoAll && !fetched.videoAll->isEmpty());
    const QList<NodeInfoEntity> nodes =
        fetched.videoAll->first().nodes.value_or(QList<NodeInfoEntity>{});
    const auto node = std::find_if(nodes.begin(), nodes.end(), [](const NodeInfoEntity& each) {
        return each.nodeId == kNearestNodeId;
    });
    QVERIFY(node != nodes.end());

    // Global mode tunnels every destination, the loopback origin included.
    QVERIFY(runTask(SpUtil::instance().setProxyMode(kGlobalMode)));
    const qint64 attempt = manager->beginAttempt();
    // Opening and starting use the same attempt id.
    QCOMPARE(runTask(manager->openConnectLib(*node, attempt)), 0);
    QCOMPARE(runTask(manager->startConnectLib(attempt)), 0);
    QVERIFY(manager->lifecycle().isReady());
    // Code 2 once the engine is running.
    QCOMPARE(processCode(), 2);

    // The same installed copy the manager's workers open, so the same running engine.
    EngineLibrary installed;
    const QString loadError = installed.load(manager->libPath());
    QVERIFY2(loadError.isEmpty(), qPrintable(loadError));
    // The SOCKS listener of the running engine.
    const quint16 socksPort = quint16(installed.localPort(0));
    QVERIFY(socksPort > 0);

    QCOMPARE(curlThroughSocks(socksPort), kOriginBody);
    // The visited destinations come back joined by '|'.
    const auto visited = runTask(manager->getCacheDst());
    QVERIFY(visited);
    QVERIFY2(visited->split(u'|').contains(QStringLiteral("127.0.0.1:%1").arg(originPort)),
             qPrintable(*visited));

    // Signing the guest in elsewhere must reach the engine as code 8 within five seconds.
    QVERIFY(service.kick(*guest.userName));
    QTRY_COMPARE_WITH_TIMEOUT(processCode(), 8, 5000);

    runTask(manager->stopConnectLib(attempt));
    // Stopping resets the process code to 0 and leaves the lifecycle no longer ready.
    QCOMPARE(processCode(), 0);
    QVERIFY(!manager->lifecycle().isReady());
}

int main(int argc, char** argv) {
    // The settings store, its key file and anything else under the home folder stay in a
    // throwaway folder that goes away with the run.
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("HOME", home.path().toLocal8Bit());
    // Test mode keeps QStandardPaths locations apart from the user's real ones.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication app(argc, argv);
    StackTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_stack.moc"
