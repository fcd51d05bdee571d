/*
 * Tests OpenConnectManager against the scripted engine libraries through FakeEngineHarness. Most
 * tests build a fresh harness, install the library, store a user and begin an attempt. Calls that
 * carry an attempt number are expected to reach the engine only while that attempt is current.
 * hold and release let a test pile calls up behind a blocked build or start, then begin a new
 * attempt or request exit before they finish. Checks go through the manager's results and through
 * the engine's call log, recorded arguments and release count.
 */
#include "FakeEngineHarness.h"
#include "api/BuildConfig.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "engine/EngineLibrary.h"
#include "engine/StateError.h"
#include "platform/DeviceInfo.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <functional>

namespace {

// Expected as the build's password whenever no password is stored.
const QString kFallbackPassword = QStringLiteral("135790");

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

UserInfoEntity user(const QString& name) {
    UserInfoEntity info;
    info.userName = name;
    return info;
}

} // namespace

class TestOpenConnectManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Test mode points QStandardPaths at test locations so runs leave the user's own folders
        // alone. The fallback password is set before any test builds.
        QStandardPaths::setTestModeEnabled(true);
        BuildConfig::instance().fallbackProxyPassword = kFallbackPassword;
    }

    // There is no install, so loadLib never ran. Queries are expected to give defaults, tunnel
    // calls to end without failure, and only the build to fail with StateError.
    void withoutLibraryNothingReachesAWorker() {
        FakeEngineHarness engine(FAKE_ENGINE);
        OpenConnectManager& manager = engine.manager;
        const qint64 attempt = manager.beginAttempt();

        // With no library, process code and start result both come back as 1.
        QCOMPARE(resultOf(manager.getProcessCode()), 1);
        QCOMPARE(resultOf(manager.startConnectLib(attempt)), 1);
        QVERIFY(!manager.lifecycle().isReady());
        QVERIFY(!manager.isStarting());
        QCOMPARE(failureText(failureOf(manager.stopConnectLib())), QString());
        QCOMPARE(failureText(failureOf(manager.reconnConnectLib(attempt))), QString());
        QCOMPARE(
            failureText(failureOf(manager.setDomainRule(QStringLiteral("a.cn"), true, attempt))),
            QString());
        QCOMPARE(resultOf(manager.getCacheDst()), std::nullopt);
        // An empty library path gives nullopt here, while an unloadable path gives an empty string
        // in unloadableLibraryPath.
        QCOMPARE(resultOf(OpenConnectManager::doPing2Path(QStringLiteral("[]"), {})), std::nullopt);
        const auto failure = failureOf(manager.openConnectLib(validNode(), attempt));
        QVERIFY(failedWith<StateError>(failure));
        QCOMPARE(failureText(failure), QStringLiteral("xproxy library has not been loaded"));
    }

    void refusesBuildsItCannotMake_data() {
        QTest::addColumn<NodeInfoEntity>("node");
        QTest::addColumn<std::optional<UserInfoEntity>>("storedUser");
        QTest::addColumn<QString>("failure");

        // Node rows store a valid user and user rows use a valid node, so each row has exactly one
        // fault.
        const std::optional<UserInfoEntity> someone = user(QStringLiteral("someone"));
        const QString invalidNode = QStringLiteral("Invalid proxy node");
        const QString noUser = QStringLiteral("Proxy user information is unavailable");
        auto nodeWith = [](const std::function<void(NodeInfoEntity&)>& change) {
            NodeInfoEntity node = validNode();
            change(node);
            return node;
        };

        // Ports 0 and 65536 are refused, while validNode's 443 passes.
        QTest::newRow("port 0") << nodeWith([](auto& n) { n.nodePort = 0; }) << someone
                                << invalidNode;
        QTest::newRow("port 65536")
            << nodeWith([](auto& n) { n.nodePort = 65536; }) << someone << invalidNode;
        QTest::newRow("no port") << nodeWith([](auto& n) { n.nodePort.reset(); }) << someone
                                 << invalidNode;
        QTest::newRow("blank address")
            << nodeWith([](auto& n) { n.nodeIP = QStringLiteral(" "); }) << someone << invalidNode;
        QTest::newRow("no id") << nodeWith([](auto& n) { n.nodeId.reset(); }) << someone
                               << invalidNode;
        // A missing user, a blank name and an unset name all give the same text.
        QTest::newRow("no stored user") << validNode() << std::optional<UserInfoEntity>() << noUser;
        QTest::newRow("blank user name")
            << validNode() << std::optional<UserInfoEntity>(user(QStringLiteral("  "))) << noUser;
        QTest::newRow("user without name")
            << validNode() << std::optional<UserInfoEntity>(UserInfoEntity()) << noUser;
    }

    void refusesBuildsItCannotMake() {
        QFETCH(NodeInfoEntity, node);
        QFETCH(std::optional<UserInfoEntity>, storedUser);
        QFETCH(QString, failure);

        FakeEngineHarness engine(FAKE_ENGINE);
        engine.install();
        if (storedUser)
            resultOf(engine.store.setUserInfo(*storedUser));
        const qint64 attempt = engine.manager.beginAttempt();

        // Only the message is compared, not the exception type.
        QCOMPARE(failureText(failureOf(engine.manager.openConnectLib(node, attempt))), failure);
        // The empty call log shows refusals happen before anything reaches the engine.
        QVERIFY(engine.calls().isEmpty());
    }

    void passesTheBuildValues_data() {
        QTest::addColumn<QString>("storedPassword");
        QTest::addColumn<int>("storedMode");
        QTest::addColumn<std::optional<qint64>>("udpPort");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("udp");

        // Stored modes 21 and 20 are both expected to become mode 2, mode 1 stays 1, and a missing
        // udpPort becomes 0.
        QTest::newRow("fallback password, legacy global 21")
            << QString() << 21 << std::optional<qint64>() << kFallbackPassword << "2"
            << "0";
        QTest::newRow("legacy global 20")
            << QString() << 20 << std::optional<qint64>(7000) << kFallbackPassword << "2"
            << "7000";
        QTest::newRow("stored password, game mode")
            << QStringLiteral("s3cret") << 1 << std::optional<qint64>(7001)
            << QStringLiteral("s3cret") << "1"
            << "7001";
    }

    void passesTheBuildValues() {
        QFETCH(QString, storedPassword);
        QFETCH(int, storedMode);
        QFETCH(std::optional<qint64>, udpPort);
        QFETCH(QString, password);
        QFETCH(QString, mode);
        QFETCH(QString, udp);

        FakeEngineHarness engine(FAKE_ENGINE);
        engine.install();
        resultOf(engine.store.setUserInfo(user(QStringLiteral("u1234"))));
        // An empty string means nothing is stored, so the build falls back to kFallbackPassword.
        if (!storedPassword.isEmpty())
            resultOf(engine.store.setPassword(storedPassword));
        resultOf(engine.store.setProxyMode(storedMode));
        NodeInfoEntity node = validNode();
        node.nodeIP = QStringLiteral(" 10.0.0.7 "); // passed as stored, spaces included
        node.udpPort = udpPort;
        // A build result of 9 shows openConnectLib returns the engine's own value.
        engine.script(9, 0, 2);

        const qint64 attempt = engine.manager.beginAttempt();
        QCOMPARE(resultOf(engine.manager.openConnectLib(node, attempt)), 9);

        // The four data files are expected beside the installed library.
        const QString libs = QFileInfo(engine.manager.libPath()).path() + QLatin1Char('/');
        // Entries follow buildProxy's parameters: address, node id, user name, password, log
        // level, four data files, device id, OS name, UDP port, flag and mode. Every row expects
        // the flag to be 1.
        const QStringList expected{QStringLiteral("openc:// 10.0.0.7 :443"),
                                   QStringLiteral("42"),
                                   QStringLiteral("u1234"),
                                   password,
                                   QStringLiteral("debug"),
                                   libs + QStringLiteral("videoip.mmdb"),
                                   libs + QStringLiteral("gameip.mmdb"),
                                   libs + QStringLiteral("videodomain.txt"),
                                   libs + QStringLiteral("gamedomain.txt"),
                                   DeviceInfo::instance().machineId(),
                                   DeviceInfo::instance().productName(),
                                   udp,
                                   QStringLiteral("1"),
                                   mode};
        QCOMPARE(engine.lastBuild(), expected);
    }

    void startSetsReadyOnlyWhenRunning_data() {
        QTest::addColumn<int>("startResult");
        QTest::addColumn<bool>("ready");
        // Only a start result of 0 is expected to make the lifecycle ready and allow node
        // selection.
        QTest::newRow("running") << 0 << true;
        QTest::newRow("authentication failed") << 5 << false;
    }

    void startSetsReadyOnlyWhenRunning() {
        QFETCH(int, startResult);
        QFETCH(bool, ready);

        FakeEngineHarness engine(FAKE_ENGINE);
        engine.install();
        engine.script(0, startResult, 2);
        const qint64 attempt = engine.manager.beginAttempt();

        // Holding keeps the start blocked in the engine, so isStarting can be seen true mid-call.
        engine.hold();
        auto start = engine.manager.startConnectLib(attempt);
        QVERIFY(engine.manager.isStarting());
        engine.release();
        QCOMPARE(resultOf(std::move(start)), startResult);
        QVERIFY(!engine.manager.isStarting());
        QCOMPARE(engine.manager.lifecycle().isReady(), ready);
        QCOMPARE(engine.manager.canSelectNode(), ready);
    }

    void startOfAReplacedAttemptLeavesReadyAlone() {
        FakeEngineHarness engine(FAKE_ENGINE);
        engine.install();
        const qint64 old = engine.manager.beginAttempt();

        engine.hold();
        auto start = engine.manager.startConnectLib(old);
        // A new attempt begins while the old start is blocked. The start's 0 still comes back, but
        // readiness is left unset.
        engine.manager.beginAttempt();
        engine.release();
        QCOMPARE(resultOf(std::move(start)), 0);
        QVERIFY(!engine.manager.lifecycle().isReady());
        QVERIFY(!engine.manager.canSelectNode());
    }

    void tunnelCallsReachTheEngineInOrder() {
        FakeEngineHarness engine(FAKE_ENGINE);
        engine.install();
        resultOf(engine.store.setUserInfo(user(QStringLiteral("u1"))));
        const qint64 attempt = engine.manager.beginAttempt();

        // All four calls are issued before any is awaited, and the log shows they reached the
        // engine one at a time in issue order.
        auto build = engine.manager.openConnectLib(validNode(), attempt);
        auto start = engine.manager.startConnectLib(attempt);
        // No second flag is passed here, yet the engine logs it as 1.
        auto rule = engine.manager.setDomainRule(QStringLiteral("a.cn|b.cn"), false, attempt);
        auto reconnect = engine.manager.reconnConnectLib(attempt);

        QCOMPARE(resultOf(std::move(build)), 0);
        QCOMPARE(resultOf(std::move(start)), 0);
        QVERIFY(!failureOf(std::move(rule)));
        QVERIFY(!failureOf(std::move(reconnect)));
        QVERIFY(engine.manager.lifecycle().isReady());
        auto stop = engine.manager.stopConnectLib(attempt);
        // Readiness drops as soon as stopConnectLib is called, before its task is awaited.
        QVERIFY(!engine.manager.lifecycle().isReady());
        QVERIFY(!failureOf(std::move(stop)));
        QCOMPARE(engine.calls(), QStringList({QStringLiteral("buildProxy"), QStringLiteral("start"),
                                              QStringLiteral("setDomainRule a.cn|b.cn 0 1"),
                                              QStringLiteral("reconn"), QStringLiteral("stop")}));
    }

    void callsOfAReplacedAttemptNeverReachTheEngine() {
        FakeEngineHarness engine(FAKE_ENGINE);
        engine.install();
        resultOf(engine.store.setUserInfo(user(QStringLiteral("u1"))));
        const qint64 attempt = engine.manager.beginAttempt();

        // With the first build blocked in the engine, the other calls queue behind it until the
        // new attempt below replaces this one.
        engine.hold();
        auto running = engine.manager.openConnectLib(validNode(), attempt);
        auto queued = engine.manager.openConnectLib(validNode(), attempt);
        auto rule = engine.manager.setDomainRule(QStringLiteral("a.cn"), true, attempt);
        auto reconnect = engine.manager.reconnConnectLib(attempt);
        auto stop = engine.manager.stopConnectLib(attempt);
        engine.manager.beginAttempt();
        engine.release();

        // The build already inside the engine finishes. Queued builds and reconnects fail with
        // ConnectionSuperseded, rules and stops end quietly, and none of them reaches the engine.
        QCOMPARE(resultOf(std::move(running)), 0);
        QVERIFY(failedWith<ConnectionSuperseded>(failureOf(std::move(queued))));
        QCOMPARE(failureText(failureOf(std::move(rule))), QString());
        QVERIFY(failedWith<ConnectionSuperseded>(failureOf(std::move(reconnect))));
        QCOMPARE(failureText(failureOf(std::move(stop))), QString());
        QCOMPARE(engine.calls(), QStringList{QStringLiteral("buildProxy")});
    }

    void exitLetsTheRunningBuildEndThenStops() {
        FakeEngineHarness engine(FAKE_ENGINE);
        engine.install();
        resultOf(engine.store.setUserInfo(user(QStringLiteral("u1"))));
        const qint64 attempt = engine.manager.beginAttempt();

        engine.hold();
        auto running = engine.manager.openConnectLib(validNode(), attempt);
        auto queued = engine.manager.openConnectLib(validNode(), attempt);
        OpenConnectManager* manager = &engine.manager;
        // The second callback stops the engine without an attempt number; the other two do
        // nothing.
        auto exit = engine.exitCoordinator.requestExit(
            [] {}, [manager] { return manager->stopConnectLib(); },
            []() -> QCoro::Task<> { co_return; });
        engine.release();

        QCOMPARE(resultOf(std::move(running)), 0);
        QVERIFY(failedWith<ConnectionSuperseded>(failureOf(std::move(queued))));
        QVERIFY(!failureOf(std::move(exit)));
        // The exit waited for the running build, dropped the queued one, then stopped once.
        QCOMPARE(engine.calls(),
                 QStringList({QStringLiteral("buildProxy"), QStringLiteral("stop")}));

        // After exit, builds fail with this text even for the old attempt, and even currentAttempt
        // no longer counts as current.
        QCOMPARE(failureText(failureOf(engine.manager.openConnectLib(validNode(), attempt))),
                 QStringLiteral("Application is exiting"));
        QVERIFY(!engine.manager.isCurrentAttempt(engine.manager.currentAttempt()));
        QVERIFY(!engine.manager.canSelectNode());
    }

    void returnedTexts_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<int>("freedPerText");
        QTest::newRow("with freeString") << QStringLiteral(FAKE_ENGINE) << 1;
        // This build of the engine has no freeString export, so nothing is counted.
        QTest::newRow("without freeString") << QStringLiteral(FAKE_ENGINE_WITHOUT_FREE) << 0;
    }

    void returnedTexts() {
        QFETCH(QString, library);
        QFETCH(int, freedPerText);

        FakeEngineHarness engine(library);
        engine.install();
        const QString request = QStringLiteral(R"([{"nodeId":1,"addr":"h:1"}])");
        engine.scriptTexts("a.cn|b.cn", R"([{"nodeId":1,"mill":12}])");

        // The cache list and the reply come back as scripted, and the request reaches doping
        // unchanged.
        QCOMPARE(resultOf(engine.manager.getCacheDst()), QStringLiteral("a.cn|b.cn"));
        QCOMPARE(resultOf(OpenConnectManager::doPing2Path(request, engine.manager.libPath())),
                 QStringLiteral(R"([{"nodeId":1,"mill":12}])"));
        QCOMPARE(engine.lastDopingRequest(), request);
        // Two texts came back, the cache list and the ping reply, each released once when
        // freeString exists: 2, or 0 without it.
        QCOMPARE(engine.freed(), 2 * freedPerText);

        engine.scriptTexts(nullptr, "");
        QCOMPARE(resultOf(engine.manager.getCacheDst()), QString());
        QCOMPARE(engine.freed(), 2 * freedPerText); // a null text is nothing to release

        // Unreadable text fails, and is still handed back to the engine.
        engine.scriptTexts("\xff\xfe", "\xff\xfe");
        // getCacheDst fails with EngineLibraryError, but doPing2Path answers an empty string. With
        // freeString the count goes from 2 to 4.
        QVERIFY(failedWith<EngineLibraryError>(failureOf(engine.manager.getCacheDst())));
        QCOMPARE(resultOf(OpenConnectManager::doPing2Path(request, engine.manager.libPath())),
                 QString());
        QCOMPARE(engine.freed(), 4 * freedPerText);
    }

    void processCode_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<int>("code");
        // The scripted 7 is reported as is; without the queryProcessCode export the manager is
        // expected to report 0.
        QTest::newRow("engine state") << QStringLiteral(FAKE_ENGINE) << 7;
        QTest::newRow("without queryProcessCode") << QStringLiteral(FAKE_ENGINE_WITHOUT_QUERY) << 0;
    }

    void processCode() {
        QFETCH(QString, library);
        QFETCH(int, code);

        FakeEngineHarness engine(library);
        engine.install();
        engine.script(0, 0, 7);
        QCOMPARE(resultOf(engine.manager.getProcessCode()), code);
    }

    void unloadableLibraryPath() {
        // An unloadable path gives an empty string rather than a failure.
        QCOMPARE(resultOf(OpenConnectManager::doPing2Path(
                     QStringLiteral("[]"), QStringLiteral("/nonexistent/libxproxy.so"))),
                 QString());
    }

    void loadLibReplacesTheInstalledCopyAtEveryStart() {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        // The installed copy is expected at libs/libxproxy.so under the data folder.
        const QString installed = data + QStringLiteral("/libs/libxproxy.so");
        const QByteArray asset = readFile(QStringLiteral(FAKE_ENGINE));
        QVERIFY(!asset.isEmpty());
        writeFile(installed, "left over from an older release");

        // Each pass plays one app start in the same data folder, and the copy is replaced whether
        // it is stale or damaged.
        for (int start = 0; start < 2; ++start) {
            SpUtil store(dir.filePath(QStringLiteral("settings.json")));
            AppExitCoordinator exitCoordinator;
            OpenConnectManager manager(store, exitCoordinator, data, QStringLiteral(FAKE_ENGINE));
            QVERIFY(!failureOf(manager.loadLib()));
            QCOMPARE(manager.libPath(), installed);
            QCOMPARE(readFile(installed), asset);
            writeFile(installed, "damaged since");
        }
    }

    void loadLibFailureLeavesNoPath() {
        QTemporaryDir dir;
        SpUtil store(dir.filePath(QStringLiteral("settings.json")));
        AppExitCoordinator exitCoordinator;
        OpenConnectManager manager(store, exitCoordinator, dir.filePath(QStringLiteral("data")),
                                   dir.filePath(QStringLiteral("missing.so")));
        // A missing asset makes loadLib fail and leaves libPath empty.
        QVERIFY(failureOf(manager.loadLib()));
        QVERIFY(manager.libPath().isEmpty());
    }

    void beginAttemptAnnouncesTheNewNumber() {
        FakeEngineHarness engine(FAKE_ENGINE);
        QList<qint64> announced;
        // The payload must be a qint64, or any_cast throws.
        EventSubscription subscription(Events::connectionAttemptChanged, [&](const std::any& v) {
            announced.append(std::any_cast<qint64>(v));
        });

        const qint64 first = engine.manager.beginAttempt();
        const qint64 second = engine.manager.beginAttempt();
        QCOMPARE(announced, QList<qint64>({first, second}));
        // Each begin is announced and the numbers rise by one; only the newest counts as current.
        QCOMPARE(second, first + 1);
        QCOMPARE(engine.manager.currentAttempt(), second);
        QVERIFY(engine.manager.isCurrentAttempt(second));
        QVERIFY(!engine.manager.isCurrentAttempt(first));
    }
};

QTEST_GUILESS_MAIN(TestOpenConnectManager)
#include "test_open_connect_manager.moc"
