/*
 * Drives ApiService against a LoopbackHttpServer that is the only base URL, and opens the captured
 * sealed bodies with AesGcm to check what each operation sends. initTestCase writes fake
 * machine-id and os-release files once, so a single DeviceInfo serves every test. Before each test
 * function, init clears the store and rebuilds the server, client and api in that order, so the
 * list of captured requests starts empty. Most checks read server->requests, open the body's data
 * field with a key derived from an id text, and compare the plaintext, path or fields with what
 * was passed in.
 */
#include "LoopbackHttpServer.h"
#include "TaskTestHelpers.h"
#include "api/ApiService.h"
#include "api/BuildConfig.h"
#include "api/NetWorkConfig.h"
#include "core/AesGcm.h"
#include "platform/DeviceInfo.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// The key is the SHA-256 of the id text, applied to the Base64-decoded record; the tests rely on a
// wrong id text yielding nullopt.
std::optional<QByteArray> opened(const QString& base64, const QByteArray& keyIdText) {
    return AesGcm::open(AesGcm::sha256(keyIdText), QByteArray::fromBase64(base64.toLatin1()));
}

// The plaintext inside a captured sealed body, opened with the key of the given id text.
Json openedBody(const LoopbackHttpServer::Request& request, const QByteArray& keyIdText) {
    // Expects the captured body to be a JSON object whose data field holds the Base64 sealed text;
    // if opening fails the result is a null Json, which callers catch with is_object.
    const Json body = Json::parse(request.body.toStdString());
    const auto plain = opened(QString::fromStdString(body["data"].get<std::string>()), keyIdText);
    return plain ? Json::parse(plain->toStdString()) : Json();
}

// The id text used for sealing when no usable user id applies: the decimal digits of BuildConfig's
// defaultUserId.
QByteArray defaultIdText() {
    return QByteArray::number(BuildConfig::instance().defaultUserId);
}

void writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(contents);
}

} // namespace

class TestApiService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void sealedRecordCarriesNonceCiphertextAndTag();
    void sealingKeyFollowsTheOperation_data();
    void sealingKeyFollowsTheOperation();
    void reportPingSendsTheAbsoluteNodeId();
    void guestLoginDescribesThisDevice();
    void orderStateIsFetchedFromThePayHost();
    void configuredHostMissingSendsNothing_data();
    void configuredHostMissingSendsNothing();
    void telemetryIsSealedUnderExactlyTheGivenId();

private:
    std::unique_ptr<LoopbackHttpServer> server;
    std::unique_ptr<RequestClient> client;
    std::unique_ptr<DeviceInfo> device;
    // Built from *client and *device, so init resets it before the client, and as it is declared
    // after them it is also destroyed before them.
    std::unique_ptr<ApiService> api;
    // Holds the fake machine-id and os-release files for the whole run; DeviceInfo keeps reading
    // from these paths.
    QTemporaryDir folder;
};

void TestApiService::initTestCase() {
    // Qt's test mode moves the store's writable locations away from the user's real ones.
    QStandardPaths::setTestModeEnabled(true);
    writeFile(folder.filePath("machine-id"), "4f1c9e0d2b7a\n");
    writeFile(folder.filePath("os-release"),
              "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
              "VERSION_ID=\"12\"\n");
    device =
        std::make_unique<DeviceInfo>(folder.filePath("machine-id"), folder.filePath("os-release"));
    // These metrics feed the guest login record: 1920x1080 at 1.25 come out as "1920.0", "1080.0"
    // and "1.25".
    device->setWindowMetrics({1920, 1080}, 1.25);
}

void TestApiService::init() {
    // Stored values are cleared first, then api is dropped before client because it holds a
    // reference to it, then a fresh server is started so each test sees only its own requests.
    resetStore();
    api.reset();
    client.reset();
    server = std::make_unique<LoopbackHttpServer>();
    // The fresh server is the only base URL, so every relative-path call lands on it.
    NetWorkConfig::setBaseUrlList({server->baseUrl()});
    // Each of the three time limits is two seconds, so a failing call ends the test instead of
    // hanging.
    client = std::make_unique<RequestClient>(RequestClient::Options{{2s, 2s, 2s}, {}});
    api = std::make_unique<ApiService>(*client, *device);
}

void TestApiService::sealedRecordCarriesNonceCiphertextAndTag() {
    ReqModifyPwdEntity record;
    // Non-ASCII text checks that sizes are counted in UTF-8 bytes.
    record.newPasswd = "新密码-secret";
    const QByteArray text = toJsonText(record).toUtf8();
    const auto first = runTask(RequestSealing::_encodeEntity(record, 123));
    const auto second = runTask(RequestSealing::_encodeEntity(record, 123));

    const QByteArray raw = QByteArray::fromBase64(first.data.value().toLatin1());
    // The sealed form is 28 bytes longer than the UTF-8 JSON, and its first 12 bytes must differ
    // between two seals of the same record.
    QCOMPARE(raw.size(), text.size() + 28);
    QVERIFY(raw.left(12) != QByteArray::fromBase64(second.data.value().toLatin1()).left(12));
    // Only the id text 123 opens it; 124 derives a different key and gives nullopt.
    QCOMPARE(opened(first.data.value(), "123"), std::optional(text));
    QCOMPARE(opened(first.data.value(), "124"), std::nullopt);
    // An id-sealed record carries an empty n, and its timestamp is the sealing time in seconds,
    // allowed one second of drift.
    QCOMPARE(first.n.value(), QString());
    QVERIFY(qAbs(first.timestamp.value() - QDateTime::currentSecsSinceEpoch()) <= 1);
}

// A stored-id call seals with the default id when nothing or 0 is stored, and with 123 when 123 is
// stored; guest login uses the default id even with 123 stored.
void TestApiService::sealingKeyFollowsTheOperation_data() {
    QTest::addColumn<bool>("guest");
    QTest::addColumn<std::optional<qint64>>("storedId");
    QTest::addColumn<QByteArray>("keyIdText");
    QTest::newRow("stored-id call, nothing stored")
        << false << std::optional<qint64>() << defaultIdText();
    QTest::newRow("stored-id call, 0 stored")
        << false << std::optional<qint64>(0) << defaultIdText();
    QTest::newRow("stored-id call, 123 stored")
        << false << std::optional<qint64>(123) << QByteArray("123");
    QTest::newRow("guest login, 123 stored")
        << true << std::optional<qint64>(123) << defaultIdText();
}

void TestApiService::sealingKeyFollowsTheOperation() {
    QFETCH(bool, guest);
    QFETCH(std::optional<qint64>, storedId);
    QFETCH(QByteArray, keyIdText);
    // Only rows with an id write one; the nothing-stored row relies on resetStore in init.
    if (storedId)
        runTask(SpUtil::instance().putInt(StoreKeys::userid, *storedId));

    ReqRemoveDeviceEntity record;
    record.devId = 77;
    if (guest)
        runTask(api->guestLogin());
    else
        runTask(api->removeDevice(record));

    // Each operation sends exactly one request, and opening it with the row's id text must give an
    // object, which a wrong key would not.
    QCOMPARE(server->requests.size(), 1);
    const Json plain = openedBody(server->requests[0], keyIdText);
    QVERIFY(plain.is_object());
    // The guest body is built inside ApiService, so only the removeDevice plaintext is compared
    // with its record.
    if (!guest)
        QCOMPARE(jsonText(plain), jsonText(toJson(record)));
}

void TestApiService::reportPingSendsTheAbsoluteNodeId() {
    ReqReportPingEntity entry;
    entry.nodeId = -3;
    entry.mill = 40;
    ReqReportPingEntity report;
    report.nodeId = -7;
    report.mill = 35;
    report.nodeMills = QList{entry};
    runTask(api->reportPing(report));

    // No id is stored, so the report is sealed under the default id.
    const Json sent = openedBody(server->requests.at(0), defaultIdText());
    QCOMPARE(server->requests[0].path, QByteArray("/api/v2/app/client/report_ping"));
    // The top-level node id goes out as its absolute value, -7 becoming 7, while nested entries
    // keep their sign, -3 staying -3.
    QCOMPARE(jsonText(sent["nodeId"]), QString("7"));
    QCOMPARE(jsonText(sent["nodeMills"][0]["nodeId"]), QString("-3"));
}

void TestApiService::guestLoginDescribesThisDevice() {
    // Fields come from the device built in initTestCase: the machine id without its trailing
    // newline, PRETTY_NAME, VERSION_ID and the window metrics as text.
    const ReqLoginEntity record = api->guestLoginRecord();
    QCOMPARE(record.canalId, 10000);
    QCOMPARE(record.agentCode, QString());
    QCOMPARE(record.macId, QString("4f1c9e0d2b7a"));
    QCOMPARE(record.devName, QString("Debian GNU/Linux 12 (bookworm)"));
    QCOMPARE(record.sysVer, QString("12"));
    QCOMPARE(record.screenWidth, QString("1920.0"));
    QCOMPARE(record.screenHeight, QString("1080.0"));
    QCOMPARE(record.devicePixelRatio, QString("1.25"));
    QCOMPARE(record.ostype, 1);
    QCOMPARE(record.appVer, BuildConfig::appVersion());
    // Account fields stay unset in a guest record.
    QVERIFY(!record.userName && !record.passwd && !record.regType && !record.removeId);
}

void TestApiService::orderStateIsFetchedFromThePayHost() {
    // A second server stands in for the pay host; its URL reaches ApiService only through the
    // stored base info's payUrl.
    LoopbackHttpServer pay;
    pay.answerJson(200, R"({"code":0,"msg":"","data":2})");
    BaseInfoEntity info;
    info.payUrl = pay.baseUrl();
    runTask(SpUtil::instance().setBaseInfo(info));

    QCOMPARE(runTask(api->getOrderState("42")), std::optional<qint64>(2));
    QCOMPARE(pay.requests.size(), 1);
    QCOMPARE(pay.requests[0].method, QByteArray("GET"));
    QCOMPARE(pay.requests[0].path, QByteArray("/api/payapi/v2/orderstate/42"));
    // The main server sees nothing, so the order state does not go through the base URL list.
    QVERIFY(server->requests.isEmpty());
}

void TestApiService::configuredHostMissingSendsNothing_data() {
    QTest::addColumn<int>("operation");
    QTest::newRow("pay") << 0;
    QTest::newRow("order state") << 1;
    QTest::newRow("upload") << 2;
    QTest::newRow("client log") << 3;
}

void TestApiService::configuredHostMissingSendsNothing() {
    QFETCH(int, operation);
    BaseInfoEntity info;
    info.payUrl = QString(); // present but empty counts as missing too
    runTask(SpUtil::instance().setBaseInfo(info));
    // Each operation needs a configured host; with payUrl empty it must fail with code -1 and a
    // non-empty message before any request goes out.
    const auto failure = [&]() -> std::unique_ptr<ApiException> {
        switch (operation) {
        case 0:
            return apiFailureOf(api->pay(ReqPayInfoEntity{}));
        case 1:
            return apiFailureOf(api->getOrderState("1"));
        case 2:
            return apiFailureOf(api->uploadFile(folder.filePath("machine-id"), "m.txt"));
        default:
            return apiFailureOf(api->uploadClientLog(ReqUploadLogEntity{}));
        }
    }();
    QVERIFY(failure);
    QCOMPARE(failure->code, -1);
    QVERIFY(!failure->msg.isEmpty());
    QVERIFY(server->requests.isEmpty());
}

void TestApiService::telemetryIsSealedUnderExactlyTheGivenId() {
    // Telemetry goes to BuildConfig's telemetryHost, pointed here at the test server.
    BuildConfig::instance().telemetryHost = server->baseUrl();
    runTask(SpUtil::instance().putInt(StoreKeys::userid, 555));
    // Even with 555 stored, the record is sealed under the id given as the last argument, 0, and
    // "17" travels as plain text in n.
    runTask(api->tRecord({"a|1", "节点"}, "17", 0));

    const auto& request = server->requests.at(0);
    QCOMPARE(request.path, QByteArray("/api/v2/t"));
    const Json body = Json::parse(request.body.toStdString());
    QCOMPARE(jsonText(body["n"]), QString("\"17\""));
    // Opening with "0" must succeed and yield the list as a JSON array, with non-ASCII text kept.
    QCOMPARE(jsonText(openedBody(request, "0")), QString(R"(["a|1","节点"])"));
}

QTEST_GUILESS_MAIN(TestApiService)
#include "test_api_service.moc"
