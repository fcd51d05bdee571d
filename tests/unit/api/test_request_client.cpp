/*
 * Exercises RequestClient against LoopbackHttpServer instances: URL joining, merging stored and
 * built-in base URLs, failover past dead and silent servers, mapping of bad answers to
 * ApiException codes, headers and bodies, absolute URLs, and file download and upload. Base URLs
 * come from NetWorkConfig and from the base info stored through SpUtil, which init clears before
 * each test. A client remembers the base URL that answered last and starts there on the next call.
 * Failures are caught with apiFailureOf and compared by code, message and exception type.
 */
#include "LoopbackHttpServer.h"
#include "TaskTestHelpers.h"
#include "api/BuildConfig.h"
#include "api/NetWorkConfig.h"
#include "api/RequestClient.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

RequestClient::Options quickOptions() {
    // Loopback answers come at once; only the silent server needs the receive limit.
    return {{500ms, 500ms, 300ms}, {}};
}

// Listens on a free loopback port just long enough to read its number; the probe closes when it
// goes out of scope, leaving a URL with nothing listening.
QString closedPortUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QString("http://127.0.0.1:%1").arg(probe.serverPort());
}

// Stored base info carries apiUrls, which the client merges ahead of the built-in list.
void storeApiUrls(const QStringList& urls) {
    BaseInfoEntity info;
    info.apiUrls = urls;
    runTask(SpUtil::instance().setBaseInfo(info));
}

// Builds the code, msg and data answer by hand; msg is pasted in unescaped, and data is raw JSON
// text that defaults to null.
QByteArray envelope(int code, const QByteArray& msg, const QByteArray& data = "null") {
    return "{\"code\":" + QByteArray::number(code) + ",\"msg\":\"" + msg + "\",\"data\":" + data +
           "}";
}

} // namespace

class TestRequestClient : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { resetStore(); }

    void buildUrl_data();
    void buildUrl();
    void mergesStoredBaseUrlsBeforeBuiltInOnes();
    void failsOverPastDeadAndSilentBaseUrls();
    void envelopeErrorIsTriedAtEveryBaseUrl();
    void answerFailures_data();
    void answerFailures();
    void sendsStandardHeadersReadAfreshAndJsonBody();
    void absoluteUrlIsSentOnceWithoutFailover();
    void initialisationFailureIsKeptForTheRun();
    void downloadReplacesTheFileOnlyOnSuccess();
    void uploadSendsOneFilePart();
    void uploadFailures();
};

void TestRequestClient::buildUrl_data() {
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::newRow("no slashes") << "https://a.example"
                                << "api/x";
    QTest::newRow("base slash") << "https://a.example/"
                                << "api/x";
    QTest::newRow("path slash") << "https://a.example"
                                << "/api/x";
    QTest::newRow("both slashes") << "https://a.example/"
                                  << "/api/x";
}

void TestRequestClient::buildUrl() {
    QFETCH(QString, base);
    QFETCH(QString, path);
    // Exactly one slash joins base and path, whichever side has one.
    QCOMPARE(RequestClient::_buildUrl(base, path), QString("https://a.example/api/x"));
}

void TestRequestClient::mergesStoredBaseUrlsBeforeBuiltInOnes() {
    const QStringList builtIn = BuildConfig::defaults().baseUrlList;
    QCOMPARE(builtIn.size(), 5);
    LoopbackHttpServer server;
    // The stored list repeats builtIn[2] to check that duplicates are dropped.
    storeApiUrls({server.baseUrl(), builtIn[2]});
    NetWorkConfig::setBaseUrlList(builtIn);

    RequestClient client(quickOptions());
    runTask(client.post<Json>("/api/v2/ping"));

    // Stored URLs come first in their own order, then the built-in ones without the duplicate: 2
    // stored plus 4 remaining gives 6. The merged list is also written back to NetWorkConfig.
    const QStringList expected{server.baseUrl(), builtIn[2], builtIn[0],
                               builtIn[1],       builtIn[3], builtIn[4]};
    QCOMPARE(client.resolvedBaseUrls(), expected);
    QCOMPARE(NetWorkConfig::baseUrlList(), expected);
    // The first merged URL, the loopback server, answers, so only one request is made.
    QCOMPARE(server.requests.size(), 1);
}

void TestRequestClient::failsOverPastDeadAndSilentBaseUrls() {
    LoopbackHttpServer silent;
    silent.neverAnswer();
    LoopbackHttpServer healthy;
    healthy.answerJson(200, envelope(0, "ok", "\"pong\""));
    // The order is a refused port, then a server that takes requests but never answers, then a
    // healthy one.
    NetWorkConfig::setBaseUrlList({closedPortUrl(), silent.baseUrl(), healthy.baseUrl()});

    RequestClient client(quickOptions());
    // The call yields pong after two failures, the silent server having received its request, and
    // the client records index 2.
    QCOMPARE(runTask(client.post<QString>("/api/v2/ping", Json::object())), QString("pong"));
    QCOMPARE(silent.requests.size(), 1);
    QCOMPARE(client.activeIndex(), 2);

    // The next request starts at the base URL that answered last.
    runTask(client.post<QString>("/api/v2/ping"));
    // The silent count stays at 1 because the second call starts at the healthy server.
    QCOMPARE(silent.requests.size(), 1);
    QCOMPARE(healthy.requests.size(), 2);
}

void TestRequestClient::envelopeErrorIsTriedAtEveryBaseUrl() {
    LoopbackHttpServer first, second, third;
    first.answerJson(200, envelope(3, "first"));
    second.answerJson(200, envelope(3, "second"));
    third.answerJson(200, envelope(3, "third"));
    NetWorkConfig::setBaseUrlList({first.baseUrl(), second.baseUrl(), third.baseUrl()});

    RequestClient client(quickOptions());
    // An error code in the envelope counts as a reason to try the next base URL; the last server's
    // code and msg surface, and activeIndex ends on the last one tried.
    const auto failure = apiFailureOf(client.post<Json>("/api/v2/x"));
    QVERIFY(failure);
    QCOMPARE(failure->code, 3);
    QCOMPARE(failure->msg, QString("third"));
    for (const auto* server : {&first, &second, &third})
        QCOMPARE(server->requests.size(), 1);
    QCOMPARE(client.activeIndex(), 2);
}

void TestRequestClient::answerFailures_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("hang");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<bool>("badRequest");
    const QByteArray json = "application/json";
    const QString unknown = "未知错误";
    // An error envelope with code and msg passes its values through even on 404; other bad answers
    // give -1 with the unknown-error text, except 201, whose status becomes the code. Only the
    // hang is a BadRequestException, carrying the time-out text.
    QTest::newRow("404 with envelope")
        << 404 << envelope(7, "gone") << json << false << 7 << "gone" << false;
    QTest::newRow("500 without body")
        << 500 << QByteArray() << json << false << -1 << unknown << false;
    QTest::newRow("404 envelope without msg")
        << 404 << QByteArray(R"({"code":7})") << json << false << -1 << unknown << false;
    QTest::newRow("201") << 201 << envelope(0, "ok") << json << false << 201 << unknown << false;
    QTest::newRow("not json") << 200 << QByteArray("hello") << QByteArray("text/plain") << false
                              << -1 << unknown << false;
    QTest::newRow("json array") << 200 << QByteArray("[1]") << json << false << -1 << unknown
                                << false;
    QTest::newRow("malformed json")
        << 200 << QByteArray("{\"code\":") << json << false << -1 << unknown << false;
    QTest::newRow("no code") << 200 << QByteArray(R"({"msg":"x"})") << json << false << -1
                             << unknown << false;
    QTest::newRow("error code without msg")
        << 200 << QByteArray(R"({"code":9})") << json << false << -1 << unknown << false;
    QTest::newRow("silent server")
        << 200 << QByteArray() << json << true << -1 << "响应超时" << true;
}

void TestRequestClient::answerFailures() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, hang);
    LoopbackHttpServer server;
    // The hang flag makes the server take the request without ever answering.
    server.answerWith({status, body, contentType, hang});
    NetWorkConfig::setBaseUrlList({server.baseUrl()});

    RequestClient client(quickOptions());
    // With a body even plain HTTP shows when the request went out, so time-outs are told apart.
    const auto failure = apiFailureOf(client.post<Json>("/api/v2/x", Json::object()));
    QVERIFY(failure);
    QTEST(int(failure->code), "code");
    QTEST(failure->msg, "msg");
    // The time-out is told apart by its exception type, since its code is -1 like the others.
    QTEST(dynamic_cast<BadRequestException*>(failure.get()) != nullptr, "badRequest");
}

void TestRequestClient::sendsStandardHeadersReadAfreshAndJsonBody() {
    LoopbackHttpServer server;
    NetWorkConfig::setBaseUrlList({server.baseUrl()});
    RequestClient client(quickOptions());

    // The token changes between calls, and each request must carry the value stored when it is
    // sent.
    runTask(SpUtil::instance().putString(StoreKeys::token, "first-token"));
    runTask(client.post<Json>("/api/a", Json{{"k", "值"}}));
    runTask(SpUtil::instance().putString(StoreKeys::token, "second-token"));
    runTask(client.get<Json>("/api/b"));

    QCOMPARE(server.requests.size(), 2);
    const auto& post = server.requests[0];
    QCOMPARE(post.method, QByteArray("POST"));
    QCOMPARE(post.path, QByteArray("/api/a"));
    QCOMPARE(post.headers.value("token"), QByteArray("first-token"));
    QCOMPARE(post.headers.value("ostype"), QByteArray("1"));
    QCOMPARE(post.headers.value("appver"), BuildConfig::appVersion().toUtf8());
    QCOMPARE(post.headers.value("content-type"), QByteArray("application/json"));
    // The JSON body is compact UTF-8, with non-ASCII text kept as is.
    QCOMPARE(post.body, QByteArray(R"({"k":"值"})"));
    const auto& get = server.requests[1];
    QCOMPARE(get.method, QByteArray("GET"));
    QCOMPARE(get.headers.value("token"), QByteArray("second-token"));
    QVERIFY(get.body.isEmpty());
}

void TestRequestClient::absoluteUrlIsSentOnceWithoutFailover() {
    LoopbackHttpServer base, absolute;
    absolute.answerJson(200, envelope(3, "refused"));
    NetWorkConfig::setBaseUrlList({base.baseUrl()});
    RequestClient client(quickOptions());

    // A path with its own scheme and host skips the base list: it is sent once to that host, an
    // envelope error brings no failover, and the base server sees nothing.
    const auto failure = apiFailureOf(client.post<Json>(absolute.baseUrl() + "/api/pay"));
    QVERIFY(failure);
    QCOMPARE(failure->code, 3);
    QCOMPARE(absolute.requests.size(), 1);
    QCOMPARE(absolute.requests[0].path, QByteArray("/api/pay"));
    QVERIFY(base.requests.isEmpty());

    // A transport failure surfaces with the HTTP layer's own text.
    const auto refused = apiFailureOf(client.post<Json>(closedPortUrl() + "/api/pay"));
    QVERIFY(refused);
    QCOMPARE(refused->code, -1);
    QVERIFY(!refused->msg.isEmpty());
    QVERIFY(refused->msg != QString("未知错误"));
}

void TestRequestClient::initialisationFailureIsKeptForTheRun() {
    LoopbackHttpServer server;
    // The unparsable first base URL makes initialisation fail with std::invalid_argument; that
    // failure is kept, so every later call, downloads included, throws it again without sending
    // anything.
    NetWorkConfig::setBaseUrlList({"not a url", server.baseUrl()});
    RequestClient client(quickOptions());

    // Through HttpUtils this reads as -1 "未知错误"; the same failure comes back every time.
    for (int attempt = 0; attempt < 2; ++attempt)
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, runTask(client.post<Json>("/api/x")));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                             runTask(client.downloadFile(server.baseUrl(), "x")));
    QVERIFY(server.requests.isEmpty());
}

void TestRequestClient::downloadReplacesTheFileOnlyOnSuccess() {
    QTemporaryDir folder;
    const QString target = folder.filePath("rules/d.txt");
    QDir().mkpath(folder.filePath("rules"));
    QFile old(target);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old rules");
    old.close();
    LoopbackHttpServer server;
    NetWorkConfig::setBaseUrlList({server.baseUrl()});
    RequestClient client(quickOptions());
    auto contents = [&] {
        QFile file(target);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    };

    // A 404 and then a silent server both return false and leave the old contents; the entry list
    // shows no extra file is left beside the target.
    server.answerWith({404, "missing file body", "text/plain"});
    QVERIFY(!runTask(client.downloadFile(server.baseUrl() + "/d.txt", target)));
    QCOMPARE(contents(), QByteArray("old rules"));
    server.neverAnswer();
    QVERIFY(!runTask(client.downloadFile(server.baseUrl() + "/d.txt", target)));
    QCOMPARE(contents(), QByteArray("old rules"));
    QCOMPARE(QDir(folder.filePath("rules")).entryList(QDir::Files), QStringList{"d.txt"});

    const QByteArray fresh(256 * 1024, 'r');
    // A 256 KiB body must replace the old file exactly.
    server.answerWith({200, fresh, "application/octet-stream"});
    QVERIFY(runTask(client.downloadFile(server.baseUrl() + "/d.txt", target)));
    QCOMPARE(contents(), fresh);
    // The target's parent folders do not exist yet, and the download must still succeed.
    QVERIFY(runTask(
        client.downloadFile(server.baseUrl() + "/d.txt", folder.filePath("new/sub/p.txt"))));
}

void TestRequestClient::uploadSendsOneFilePart() {
    QTemporaryDir folder;
    QFile log(folder.filePath("today.txt"));
    QVERIFY(log.open(QIODevice::WriteOnly));
    log.write("line one\nline two\n");
    log.close();
    LoopbackHttpServer server;
    server.answerJson(200, envelope(0, "ok", R"({"url":"u"})"));
    NetWorkConfig::setBaseUrlList({server.baseUrl()});
    RequestClient client(quickOptions());

    // The third argument is the file name sent in the part, separate from the local file's name.
    const auto data = runTask(
        client.uploadFile<Json>(server.baseUrl() + "/api/upload", log.fileName(), "2024-1-2.txt"));
    QCOMPARE(jsonText(*data), QString(R"({"url":"u"})"));
    QCOMPARE(server.requests.size(), 1);
    const auto& request = server.requests[0];
    QVERIFY(request.headers.value("content-type").startsWith("multipart/form-data"));
    QVERIFY(request.body.contains(R"(name="file"; filename="2024-1-2.txt")"));
    // The part type is text/plain for this .txt name, but application/octet-stream for blob.bin
    // further on.
    QVERIFY(request.body.contains("Content-Type: text/plain"));
    QVERIFY(request.body.contains("line one\nline two\n"));
}

void TestRequestClient::uploadFailures() {
    QTemporaryDir folder;
    QFile file(folder.filePath("blob.bin"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    LoopbackHttpServer server;
    NetWorkConfig::setBaseUrlList({server.baseUrl()});
    RequestClient client(quickOptions());

    // A missing local file throws FileOpenError before any request goes out.
    QVERIFY_THROWS_EXCEPTION(FileOpenError, runTask(client.uploadFile<Json>(
                                                server.baseUrl(), folder.filePath("none"), "n")));
    QVERIFY(server.requests.isEmpty());
    // An HTTP 500 with an envelope and a 200 with an error envelope both become code 273 with the
    // unknown-error text, unlike post, which passes envelope codes through.
    for (const auto& answer : {LoopbackHttpServer::Response{500, envelope(8, "busy")},
                               LoopbackHttpServer::Response{200, envelope(4, "no")}}) {
        server.answerWith(answer);
        const auto failure =
            apiFailureOf(client.uploadFile<Json>(server.baseUrl(), file.fileName(), "blob.bin"));
        QVERIFY(failure);
        QCOMPARE(failure->code, 273);
        QCOMPARE(failure->msg, QString("未知错误"));
    }
    QVERIFY(server.requests.last().body.contains("Content-Type: application/octet-stream"));
}

QTEST_GUILESS_MAIN(TestRequestClient)
#include "test_request_client.moc"
