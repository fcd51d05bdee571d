/*
 * Drives the app's RequestClient and ApiService against the local service fixture over HTTPS,
 * covering guest sign-in, a sealed report, failover across the base URL list, envelope errors
 * routed to the login page, uploads, downloads and certificate refusal. initTestCase starts the
 * fixture once for the whole run. init then resets the store, sets every fixture port back to
 * "ok", installs the fixture's API URLs as the base URL list and builds a fresh client, trusting
 * the fixture's CA, with an ApiService on top. Tests that need another URL list or CA build their
 * own client and api in the same order.
 */
#include "ServiceFixture.h"
#include "TaskTestHelpers.h"
#include "api/ApiService.h"
#include "api/BuildConfig.h"
#include "api/HttpUtils.h"
#include "api/NetWorkConfig.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "platform/DeviceInfo.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Listens on a port the system picks only to learn a free port number. The QTcpServer closes when
// the function returns, so the URL names a port nothing listens on and connecting to it is
// refused.
QString closedPortUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QString("https://127.0.0.1:%1").arg(probe.serverPort());
}

// Takes a raw pointer so a plain lambda can hand it to HttpUtils::request. The reply body is
// dropped; only success or failure of the post matters.
QCoro::Task<> checkUserWith(RequestClient* client) {
    co_await client->post<Json>("/api/v2/app/client/check_user");
}

} // namespace

// The request client and the endpoint catalogue against the real local service over HTTPS,
// its test CA trusted through the extra-CA setting.
class TestApiAgainstService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void guestLoginIsOpenedByTheService();
    void failsOverPastClosedAndHangingPorts();
    void envelopeErrorAtEveryPortReachesLoginThroughHttpUtils();
    void unknownPathKeepsTheEnvelopeOfThe404();
    void uploadAndDownload();
    void untrustedCertificateIsRefused();

private:
    std::unique_ptr<RequestClient> newClient(QString caFile);
    QCoro::Task<> signIn();

    // The fixture lives for the whole run, while client and api are rebuilt by init before each
    // test.
    ServiceFixture service;
    DeviceInfo device;
    std::unique_ptr<RequestClient> client;
    std::unique_ptr<ApiService> api;
};

void TestApiAgainstService::initTestCase() {
    // Qt's test mode sends writable standard locations to test folders, so the store never touches
    // the user's real data.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    // Before sign-in, requests are sealed with the build's default user id, so the fixture must
    // expect that same id.
    QCOMPARE(service.defaultUserId(), BuildConfig::instance().defaultUserId);
    // Telemetry would otherwise go to the host set in the build configuration rather than to the
    // fixture.
    BuildConfig::instance().telemetryHost = service.telemetryUrl();
}

void TestApiAgainstService::init() {
    resetStore();
    // Tests switch port modes on the shared fixture. Setting every port back to "ok" keeps one
    // test's hanging or failing port out of the next test.
    for (int port = 0; port < service.apiUrls().size(); ++port)
        QVERIFY(service.setPortMode(port, "ok"));
    NetWorkConfig::setBaseUrlList(service.apiUrls());
    api.reset();
    client = newClient(service.caFile());
    api = std::make_unique<ApiService>(*client, device);
}

std::unique_ptr<RequestClient> TestApiAgainstService::newClient(QString caFile) {
    // A hanging port is given up after one second instead of fifteen.
    return std::make_unique<RequestClient>(RequestClient::Options{{2s, 2s, 1s}, std::move(caFile)});
}

void TestApiAgainstService::guestLoginIsOpenedByTheService() {
    const auto login = runTask(api->guestLogin());
    QVERIFY(login && login->token && !login->token->isEmpty());
    QVERIFY(login->userInfo && login->userInfo->userId);

    // Storing the token and id is what lets getUserInfo pass as this account and makes the report
    // below be sealed with its id.
    runTask(SpUtil::instance().putString(StoreKeys::token, *login->token));
    runTask(SpUtil::instance().putInt(StoreKeys::userid, *login->userInfo->userId));
    const auto user = runTask(api->getUserInfo());
    QVERIFY(user);
    QCOMPARE(user->userId, login->userInfo->userId);
    // Sealed with the account's own id now; the service must open it.
    ReqReportPingEntity report;
    report.nodeId = -1;
    report.mill = 42;
    runTask(api->reportPing(report));
}

void TestApiAgainstService::failsOverPastClosedAndHangingPorts() {
    // The list is tried in order: index 0 is refused, index 1 hangs until the one-second receive
    // limit, and index 2 answers. So the client must end with activeIndex 2.
    QVERIFY(service.setPortMode(0, "hang"));
    NetWorkConfig::setBaseUrlList({closedPortUrl(), service.apiUrls()[0], service.apiUrls()[1]});
    client = newClient(service.caFile());
    api = std::make_unique<ApiService>(*client, device);

    const auto info = runTask(api->getBaseInfo());
    QVERIFY(info && info->apiUrls);
    QCOMPARE(client->activeIndex(), 2);

    // Alone, the hanging port reports its receive time-out.
    NetWorkConfig::setBaseUrlList({service.apiUrls()[0]});
    client = newClient(service.caFile());
    api = std::make_unique<ApiService>(*client, device);
    // With no other URL to fall back to, the time-out surfaces as a failure with code -1 and the
    // time-out message.
    const auto failure = apiFailureOf(api->getBaseInfo());
    QVERIFY(failure);
    QCOMPARE(failure->code, -1);
    QCOMPARE(failure->msg, QString("响应超时"));
}

void TestApiAgainstService::envelopeErrorAtEveryPortReachesLoginThroughHttpUtils() {
    // The service knows no such token and answers code 5 at every port.
    runTask(SpUtil::instance().putString(StoreKeys::token, "no-such-token"));
    const auto failure = apiFailureOf(api->checkUser());
    QVERIFY(failure);
    QCOMPARE(failure->code, 5);
    // The client moves past each port that returns the envelope error, so with N API URLs it ends
    // on index N−1 (index 1 for two URLs).
    QCOMPARE(client->activeIndex(), int(service.apiUrls().size()) - 1);

    int loginEvents = 0;
    // Counts goLoginPage events so the check can confirm that code 5 is sent to the login page
    // exactly once.
    EventSubscription subscription(Events::goLoginPage, [&](const std::any&) { ++loginEvents; });
    bool screenCalled = false;
    RequestClient* requests = client.get();
    // The failure handler stands in for a screen's own error handling. Code 5 must bypass it,
    // raise one login event and clear the stored token.
    runTask(HttpUtils::request([requests] { return checkUserWith(requests); },
                               [&](const ApiException&) { screenCalled = true; }, false));
    QCOMPARE(loginEvents, 1);
    QVERIFY(!screenCalled);
    QCOMPARE(runTask(SpUtil::instance().getString(StoreKeys::token)), QString());
}

void TestApiAgainstService::unknownPathKeepsTheEnvelopeOfThe404() {
    // The unknown path gets a 404, and the envelope in its body must still reach the failure.
    const auto failure = apiFailureOf(client->post<Json>("/api/v2/app/no_such_endpoint"));
    QVERIFY(failure);
    // The text comes from the envelope in the 404 body, not from the bare status.
    QVERIFY(failure->code != -1);
    QVERIFY(!failure->msg.isEmpty());
    // The fixed text compared here must not appear; the message has to be the one the service put
    // in the envelope.
    QVERIFY(failure->msg != QString("未知错误"));
}

void TestApiAgainstService::uploadAndDownload() {
    // The upload and the version check run with the token, user id and base info that signIn
    // stores.
    runTask(signIn());
    QTemporaryDir folder;
    QFile log(folder.filePath("2024-1-2.txt"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("diagnostic line\n");
    log.close();

    const auto uploaded = runTask(api->uploadFile(log.fileName(), "2024-1-2.txt"));
    QVERIFY(uploaded);

    ReqVersionEntity version;
    version.canalId = 10000;
    version.ostype = 1;
    const auto info = runTask(api->checkVersion(version));
    QVERIFY(info && info->videoVer && info->videoVer->domainResUrl);
    const QString target = folder.filePath("libs/videodomain.txt");
    // The libs folder does not exist beforehand, so this passes only if downloadFile creates it.
    QVERIFY(runTask(client->downloadFile(*info->videoVer->domainResUrl, target)));
    QVERIFY(QFileInfo(target).size() > 0);
    // A failed download reports false and leaves the file from the earlier download in place, so
    // its size is still above zero.
    QVERIFY(!runTask(client->downloadFile(service.apiUrls()[0] + "/no/such/file", target)));
    QVERIFY(QFileInfo(target).size() > 0);
}

void TestApiAgainstService::untrustedCertificateIsRefused() {
    // With no extra CA the fixture's certificate is not trusted, so the TLS handshake fails before
    // any request reaches the service.
    client = newClient({});
    api = std::make_unique<ApiService>(*client, device);
    // The refused handshake comes back like other transport failures, with code -1 and a message
    // that is not empty.
    const auto failure = apiFailureOf(api->getBaseInfo());
    QVERIFY(failure);
    QCOMPARE(failure->code, -1);
    QVERIFY(!failure->msg.isEmpty());
}

// Guest sign-in plus the stored start-up configuration, as the splash screen leaves them.
QCoro::Task<> TestApiAgainstService::signIn() {
    const auto login = co_await api->guestLogin();
    co_await SpUtil::instance().putString(StoreKeys::token, login.value().token.value());
    co_await SpUtil::instance().putInt(StoreKeys::userid,
                                       login.value().userInfo.value().userId.value_or(0));
    const auto baseInfo = co_await api->getBaseInfo();
    co_await SpUtil::instance().setBaseInfo(baseInfo.value());
}

QTEST_GUILESS_MAIN(TestApiAgainstService)
#include "test_api_against_service.moc"
