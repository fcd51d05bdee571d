/*
 * Tests the local service fixture directly through ServiceClient, without the app's client code.
 * It covers the sealing format, guest and account sign-in, the device limit, password reset and
 * change, configuration and catalogue, payments, uploads, telemetry, dev controls and per-port
 * failure modes. initTestCase starts one fixture with a device limit of two, and every test shares
 * that fixture and its stored accounts, so each test uses its own e-mail address or phone and
 * machine ids. Most requests go through sealedDefault, which seals with the fixture's default user
 * id the way a client does before sign-in. Results are judged by envelope code rather than by HTTP
 * status.
 */
#include "Crypto.h"
#include "Sealing.h"
#include "ServiceClient.h"
#include "ServiceFixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslSocket>
#include <QTest>

namespace {

constexpr const char* kLoginGuest = "/api/v2/app/auth/login_guest";
constexpr const char* kLoginAccount = "/api/v2/app/auth/login_account";
constexpr const char* kRegister = "/api/v2/app/auth/reg_account";
constexpr const char* kSendCode = "/api/v2/app/base/send_code";
constexpr const char* kResetPasswd = "/api/v2/app/base/reset_passwd";
constexpr const char* kSyncUserInfo = "/api/v2/app/client/sync_userinfo";
constexpr const char* kReportPing = "/api/v2/app/client/report_ping";
constexpr const char* kModifyPasswd = "/api/v2/app/client/modify_passwd";
constexpr const char* kRemoveDevice = "/api/v2/app/client/remove_device";

// The device and app fields shared by guest login, registration and account login.
QJsonObject deviceRecord(const QString& macId) {
    return {{"canalId", 10000},  {"macId", macId}, {"devName", "Debian 12"}, {"ostype", 1},
            {"appVer", "1.0.0"}, {"sysVer", "6"},  {"sysLan", "zh"}};
}

// Returns a copy of base with extra's keys added; on a clash the value from extra wins.
QJsonObject with(QJsonObject base, const QJsonObject& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        base.insert(it.key(), it.value());
    }
    return base;
}

} // namespace

class TestServiceApi : public QObject {
    Q_OBJECT

private:
    ServiceFixture m_service;
    std::unique_ptr<ServiceClient> m_client;

    // The index chooses among the fixture's API ports, so a test can check that a token from one
    // port works at another.
    QString api(const char* path, int index = 0) const { return m_service.apiUrls()[index] + path; }
    qint64 defaultId() const { return m_service.defaultUserId(); }

    Answer sealedDefault(const char* path, const QJsonObject& record) {
        return m_client->postSealed(api(path), record, defaultId());
    }

    QJsonObject guestLogin(const QString& macId) {
        const Answer a = sealedDefault(kLoginGuest, deviceRecord(macId));
        // Gives an empty object when the login fails, so the callers' later checks fail instead of
        // crashing.
        return a.data().toObject();
    }

    // Registers an e-mail account through the code flow; returns its sign-in answer.
    QJsonObject registerAccount(const QString& email, const QString& password,
                                const QString& macId) {
        const Answer sent = sealedDefault(
            kSendCode, {{"canalId", 10000}, {"userName", email}, {"userType", 0}, {"usedfor", 0}});
        // If the code cannot be sent, the result is an empty object, which is what a second
        // registration of the same address must also produce.
        if (sent.code() != 0) {
            return {};
        }
        // Registration uses the latest code the fixture recorded for this address. When there is
        // none, an empty code is sent and registration is refused.
        const auto code = m_service.lastCode(email);
        const Answer reg =
            sealedDefault(kRegister, with(deviceRecord(macId), {{"userName", email},
                                                                {"passwd", password},
                                                                {"regType", 1},
                                                                {"vcode", code.value_or("")}}));
        return reg.data().toObject();
    }

    // removeId 0 names no device. A device id frees a slot by signing that device out, which lets
    // a machine past the device limit sign in.
    Answer login(const QString& userName, const QString& password, const QString& macId,
                 qint64 removeId = 0) {
        return sealedDefault(kLoginAccount, with(deviceRecord(macId), {{"userName", userName},
                                                                       {"passwd", password},
                                                                       {"regType", 1},
                                                                       {"removeId", removeId}}));
    }

private Q_SLOTS:
    void initTestCase() {
        // A limit of two devices is what makes the third machine in
        // registrationLoginAndDeviceLimit get refused.
        QVERIFY2(m_service.start([](QJsonObject& config) { config["deviceLimit"] = 2; }),
                 qPrintable(m_service.errorString()));
        m_client = std::make_unique<ServiceClient>(m_service.sslConfiguration());
    }

    void sealingRoundTrip() {
        const std::string text = R"({"canalId":10000,"ostype":1})";
        const std::string sealed = zsvc::sealText(text, 7391842);
        // Sealing adds a fixed 28 bytes: this 28-character record base64-decodes to 56 bytes.
        QCOMPARE(zsvc::base64Decode(sealed)->size(), text.size() + 28);
        // Sealing the same text twice gives different output, so a sealed record is never a fixed
        // function of text and id.
        QVERIFY(zsvc::sealText(text, 7391842).substr(0, 16) != sealed.substr(0, 16));
        QCOMPARE(zsvc::openSealed(sealed, 7391842).value_or(""), text);
        // The same sealed text with the id off by one cannot be opened.
        QVERIFY(!zsvc::openSealed(sealed, 7391843));
        std::string tampered = *zsvc::base64Decode(sealed);
        // Flipping a single bit inside the sealed bytes must make opening fail rather than yield
        // altered text.
        tampered[14] ^= 1;
        QVERIFY(!zsvc::openSealed(zsvc::base64Encode(tampered), 7391842));
        // The key is the SHA-256 of the user id written as decimal text.
        QCOMPARE(zsvc::sealKeyFor(123), zsvc::sha256("123"));
    }

    void guestSessionIsKeptPerMachine() {
        const QJsonObject first = guestLogin("machine-guest");
        const QJsonObject again = guestLogin("machine-guest");
        const QJsonObject info = first.value("userInfo").toObject();
        QCOMPARE(info.value("isGuest").toInt(), 1);
        // A second guest login from the same machine returns the same user rather than a new
        // guest.
        QCOMPARE(again.value("userInfo").toObject().value("userId"), info.value("userId"));
        QVERIFY(info.value("userId").toInteger() >= 1000000);

        const QString token = first.value("token").toString();
        // The token was issued through port 0 and is used at port 1, so sessions are shared across
        // the API ports.
        const Answer synced = m_client->post(api(kSyncUserInfo, 1), {}, token);
        QCOMPARE(synced.code(), 0);
        QCOMPARE(synced.data().toObject().value("userId"), info.value("userId"));
        const Answer checked = m_client->post(api("/api/v2/app/client/check_user"), {}, token);
        QCOMPARE(checked.data().toObject().value("location").toString(), "美国 加利福尼亚");
        QVERIFY(checked.data().toObject().value("vipSecond").toInteger() > 0);
    }

    void malformedRequestsGetEnvelopeErrors_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        // Code 4 marks records that cannot be opened: bad base64, too short, sealed for another
        // id, or plaintext that is not JSON. Code 2 marks an outer body or an opened record whose
        // shape or fields are wrong.
        const QByteArray wrongKey = ServiceClient::sealedBody(R"({"macId":"x"})", 1234567);
        const QByteArray notObject = ServiceClient::sealedBody("[1,2]", 7391842);
        const QByteArray notJson = ServiceClient::sealedBody("{oops", 7391842);
        const QByteArray missingField = ServiceClient::sealedBody(R"({"passwd":"x"})", 7391842);
        const QByteArray wrongType =
            ServiceClient::sealedBody(R"({"userName":5,"passwd":"x"})", 7391842);
        QTest::newRow("garbage") << kLoginGuest << QByteArray("\x01\xff garbage") << 2;
        QTest::newRow("empty") << kLoginGuest << QByteArray() << 2;
        QTest::newRow("json array") << kLoginGuest << QByteArray("[]") << 2;
        QTest::newRow("no data") << kLoginGuest << QByteArray(R"({"n":""})") << 2;
        QTest::newRow("bad base64") << kLoginGuest << QByteArray(R"({"data":"@@@@"})") << 4;
        QTest::newRow("too short") << kLoginGuest << QByteArray(R"({"data":"AAAA"})") << 4;
        QTest::newRow("wrong key") << kLoginAccount << wrongKey << 4;
        QTest::newRow("plaintext not json") << kLoginAccount << notJson << 4;
        QTest::newRow("record not object") << kLoginAccount << notObject << 2;
        QTest::newRow("missing field") << kLoginAccount << missingField << 2;
        QTest::newRow("wrong type") << kLoginAccount << wrongType << 2;
        QTest::newRow("base_info wrong key") << "/api/v2/app/base/base_info" << wrongKey << 4;
    }

    void malformedRequestsGetEnvelopeErrors() {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        const Answer a = m_client->post(m_service.apiUrls()[0] + path, body);
        // Malformed requests still get HTTP 200; the error lives only in the envelope's code and
        // message.
        QCOMPARE(a.status, 200);
        QCOMPARE(a.code(), code);
        QVERIFY(!a.envelope.value("msg").toString().isEmpty());
    }

    void unknownPathAnswers404WithEnvelope() {
        const Answer a = m_client->post(api("/api/v2/nothing"), "{}");
        QCOMPARE(a.status, 404);
        // Unknown paths are the exception to HTTP 200: status and envelope code are both 404.
        QCOMPARE(a.code(), 404);
    }

    void garbageOnTheWireLeavesServiceUp() {
        QSslSocket socket;
        socket.setSslConfiguration(m_service.sslConfiguration());
        const QUrl url(m_service.apiUrls()[0]);
        socket.connectToHostEncrypted(url.host(), quint16(url.port()));
        QVERIFY(socket.waitForEncrypted(5000));
        // Raw bytes that are not an HTTP request are sent over an established TLS connection, then
        // the connection is dropped.
        socket.write(QByteArray("\x16\x03 NOT HTTP\r\n\r\n", 16));
        socket.waitForReadyRead(2000);
        socket.close();
        // A body with no "data" field gives code 2, so getting this answer shows the service still
        // handles requests.
        QCOMPARE(m_client->post(api(kLoginGuest), "{}").code(), 2);
    }

    void clientEndpointsRequireLiveToken_data() {
        QTest::addColumn<QString>("path");
        for (const char* path :
             {"/api/v2/app/client/sync_userinfo", "/api/v2/app/client/check_user",
              "/api/v2/app/client/area_list", "/api/v2/app/client/report_ping",
              "/api/v2/app/client/remove_device", "/api/v2/app/client/modify_passwd",
              "/api/v2/app/client/pay_list", "/api/v2/app/client/pay_record"}) {
            QTest::newRow(path) << QString(path);
        }
    }

    void clientEndpointsRequireLiveToken() {
        QFETCH(QString, path);
        // A fresh guest token is made for each row and expired at once, so the third header tests
        // a token the service once issued.
        const QString token = guestLogin("machine-expiry").value("token").toString();
        QVERIFY(m_service.expireToken(token));
        // No token, an unknown token and an expired token must all be refused with code 5.
        for (const QString& header : {QString(), QString("unknown"), token}) {
            const Answer a = m_client->post(m_service.apiUrls()[0] + path, "{}", header);
            QCOMPARE(a.code(), 5);
        }
    }

    void registrationLoginAndDeviceLimit() {
        const QString email = "limit@zarnith.example";
        const QJsonObject reg = registerAccount(email, "secret1", "machine-a");
        QVERIFY(!reg.value("token").toString().isEmpty());
        QCOMPARE(reg.value("userInfo").toObject().value("isGuest").toInt(), 0);
        // Registering the same address a second time yields an empty object.
        QCOMPARE(registerAccount(email, "secret1", "machine-a"), QJsonObject());

        // A wrong password gets code 11 and does not count as a device.
        QCOMPARE(login(email, "wrong-pass", "machine-b").code(), 11);
        const Answer second = login(email, "secret1", "machine-b");
        QCOMPARE(second.code(), 0);

        const Answer refused = login(email, "secret1", "machine-c");
        // The third machine goes past the limit of two, so it is refused with code 769 and the
        // account's two devices, oldest first.
        QCOMPARE(refused.code(), 769);
        const QJsonArray devices = refused.data().toObject().value("devices").toArray();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices[0].toObject().value("macId").toString(), "machine-a");

        const Answer listed = sealedDefault("/api/v2/app/base/device_list", {{"userName", email}});
        QCOMPARE(listed.data().toObject().value("devices").toArray(), devices);

        const qint64 removeId = devices[0].toObject().value("devId").toInteger();
        // Naming machine-a's device id signs it out and lets machine-c in. Machine-a's token from
        // registration is then rejected with code 5.
        QCOMPARE(login(email, "secret1", "machine-c", removeId).code(), 0);
        QCOMPARE(m_client->post(api(kSyncUserInfo), {}, reg.value("token").toString()).code(), 5);
    }

    void registrationRefusesBadInput_data() {
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("expected");
        // "short password" and "bad e-mail" also send no code, yet expect 14 and 15 rather than
        // 12. So password length and address format are checked before the code.
        QTest::newRow("no code") << "nocode@zarnith.example"
                                 << "secret1"
                                 << "" << 12;
        QTest::newRow("wrong code") << "wrong@zarnith.example"
                                    << "secret1"
                                    << "000000x" << 12;
        QTest::newRow("short password") << "short@zarnith.example"
                                        << "12345"
                                        << "" << 14;
        QTest::newRow("bad e-mail") << "not-an-email"
                                    << "secret1"
                                    << "" << 15;
    }

    void registrationRefusesBadInput() {
        QFETCH(QString, userName);
        QFETCH(QString, password);
        QFETCH(QString, code);
        QFETCH(int, expected);
        const Answer a = sealedDefault(
            kRegister,
            with(deviceRecord("machine-r"),
                 {{"userName", userName}, {"passwd", password}, {"regType", 1}, {"vcode", code}}));
        QCOMPARE(a.code(), expected);
    }

    void resetAndModifyPassword() {
        // This test registers by phone: userType 1 for the code and regType 2 for the account.
        // usedfor 0 asks for a registration code and 1 for a reset code.
        const QString phone = "+85251234567";
        QCOMPARE(sealedDefault(
                     kSendCode,
                     {{"canalId", 10000}, {"userName", phone}, {"userType", 1}, {"usedfor", 0}})
                     .code(),
                 0);
        const QJsonObject reg = m_client
                                    ->postSealed(api(kRegister),
                                                 with(deviceRecord("machine-p"),
                                                      {{"userName", phone},
                                                       {"passwd", "first-pass"},
                                                       {"regType", 2},
                                                       {"vcode", *m_service.lastCode(phone)}}),
                                                 defaultId())
                                    .data()
                                    .toObject();
        QCOMPARE(sealedDefault(
                     kSendCode,
                     {{"canalId", 10000}, {"userName", phone}, {"userType", 1}, {"usedfor", 1}})
                     .code(),
                 0);
        // Sends the reset code just fetched; it is used twice below to show that a code works only
        // once.
        const QJsonObject reset{{"recvName", phone},
                                {"newPasswd", "second-pass"},
                                {"vcode", *m_service.lastCode(phone)},
                                {"regType", 2}};
        QCOMPARE(sealedDefault(kResetPasswd, reset).code(), 0);
        QCOMPARE(sealedDefault(kResetPasswd, reset).code(), 12); // a code works once
        QCOMPARE(login(phone, "second-pass", "machine-p").code(), 0);

        // Sealed with the account's own id, as the client does once it has one.
        const QString token = reg.value("token").toString();
        const qint64 userId = reg.value("userInfo").toObject().value("userId").toInteger();
        const Answer modified =
            m_client->postSealed(api(kModifyPasswd), {{"newPasswd", "third-pass"}}, userId, token);
        QCOMPARE(modified.code(), 0);
        // After the change, the reset password gets 11 and only the newest one works.
        QCOMPARE(login(phone, "second-pass", "machine-p").code(), 11);
        QCOMPARE(login(phone, "third-pass", "machine-p").code(), 0);
    }

    void removeDeviceSignsItOut() {
        const QJsonObject a = registerAccount("devices@zarnith.example", "secret1", "machine-x");
        const QString tokenA = a.value("token").toString();
        const Answer b = login("devices@zarnith.example", "secret1", "machine-y");
        const QString tokenB = b.data().toObject().value("token").toString();
        const Answer listed = sealedDefault("/api/v2/app/base/device_list",
                                            {{"userName", "devices@zarnith.example"}});
        // Element 1 is machine-y, the second device to sign in, following the oldest-first order
        // seen in the device-limit test.
        const qint64 devY = listed.data()
                                .toObject()
                                .value("devices")
                                .toArray()[1]
                                .toObject()
                                .value("devId")
                                .toInteger();
        QCOMPARE(
            m_client->postSealed(api(kRemoveDevice), {{"devId", devY}}, defaultId(), tokenA).code(),
            0);
        // Removing machine-y ends its session, so its token now gets code 5.
        QCOMPARE(m_client->post(api(kSyncUserInfo), {}, tokenB).code(), 5);
        // The device is already gone, so removing it again gets code 17.
        QCOMPARE(
            m_client->postSealed(api(kRemoveDevice), {{"devId", devY}}, defaultId(), tokenA).code(),
            17);
    }

    void configurationAndCatalogue() {
        const Answer base =
            sealedDefault("/api/v2/app/base/base_info", {{"canalId", 10000}, {"ostype", 2}});
        const QJsonObject info = base.data().toObject();
        QCOMPARE(info.value("payUrl").toString(), m_service.payUrl());
        QCOMPARE(info.value("uploadLogUrl").toString(), m_service.uploadLogUrl());
        // The base info must list exactly the fixture's own API URLs, in the same order.
        QCOMPARE(info.value("regType").toInt(), 3);
        QCOMPARE(info.value("apiUrls").toVariant().toStringList(), m_service.apiUrls());

        const Answer version =
            sealedDefault("/api/v2/app/base/check_version", {{"canalId", 10000}, {"ostype", 1}});
        const QString ruleUrl = version.data()["videoVer"]["domainResUrl"].toString();
        QVERIFY(m_client->download(ruleUrl).contains("bilibili.com"));
        // A rules path whose encoded "../" would leave the rules folder returns nothing.
        QVERIFY(m_client->download(m_service.payUrl() + "/rules/..%2Fservice.db").isEmpty());

        const QString token = guestLogin("machine-areas").value("token").toString();
        const QJsonObject areas =
            m_client->post(api("/api/v2/app/client/area_list"), {}, token).data().toObject();
        for (const char* group : {"games", "videos", "videoAll", "gameAll"}) {
            QVERIFY2(!areas.value(group).toArray().isEmpty(), group);
        }
        // Takes the first node of the first video area and checks its ports against the fixture's
        // own node list.
        const QJsonObject node = areas["videos"][0]["nodes"][0].toObject();
        QCOMPARE(node.value("nodeIP").toString(), "127.0.0.1");
        for (const QJsonValue& ready : m_service.nodes()) {
            if (ready["nodeId"] == node.value("nodeId")) {
                QCOMPARE(node.value("nodePort"), ready["nodePort"]);
                QCOMPARE(node.value("pingPort"), ready["pingPort"]);
            }
        }
        const Answer ping = m_client->postSealed(
            api(kReportPing), {{"nodeId", 1001}, {"mill", 42}, {"mode", 0}, {"type", 0}},
            defaultId(), token);
        QCOMPARE(ping.code(), 0);
        // The fixture keeps each ping report, and the stored record carries the reported mill
        // value of 42.
        QCOMPARE(m_service.records("ping", 1).at(0)["mill"].toInt(), 42);
    }

    void paymentExtendsMembership() {
        const QJsonObject reg = registerAccount("buyer@zarnith.example", "secret1", "machine-pay");
        const QString token = reg.value("token").toString();
        const qint64 userId = reg.value("userInfo").toObject().value("userId").toInteger();
        const QJsonObject plans =
            m_client->post(api("/api/v2/app/client/pay_list"), {}, token).data().toObject();
        QCOMPARE(plans.value("payItems").toArray().size(), 4);
        // Setting membership to 0 first means the later expiry check measures only the one
        // purchase.
        QVERIFY(m_service.setMembership(userId, 0));

        const Answer refused = m_client->postSealed(
            m_service.payUrl() + "/api/payapi/v2/pay",
            {{"userId", userId}, {"merchantId", 11}, {"payId", 999}}, userId, token);
        // payId 999 is not one of the plans, so it gets code 20.
        QCOMPARE(refused.code(), 20);
        const Answer paid = m_client->postSealed(
            m_service.payUrl() + "/api/payapi/v2/pay",
            {{"userId", userId}, {"merchantId", 11}, {"payId", 101}}, userId, token);
        QCOMPARE(paid.code(), 0);
        const qint64 orderNo = paid.data()["orderNo"].toInteger();
        QVERIFY(!paid.data()["data"].toString().isEmpty());

        const QString stateUrl =
            m_service.payUrl() + "/api/payapi/v2/orderstate/" + QString::number(orderNo);
        // The order is in state 1 until the fixture marks it paid, and in state 2 after that.
        QCOMPARE(m_client->get(stateUrl, token).data().toInt(), 1);
        QVERIFY(m_service.markPaid(orderNo));
        QVERIFY(!m_service.markPaid(orderNo)); // settled once
        QCOMPARE(m_client->get(stateUrl, token).data().toInt(), 2);
        const QString otherToken = guestLogin("machine-other").value("token").toString();
        // Another user's token gets code 22, and so does an order number too long to be any order.
        QCOMPARE(m_client->get(stateUrl, otherToken).code(), 22);
        QCOMPARE(
            m_client
                ->get(m_service.payUrl() + "/api/payapi/v2/orderstate/99999999999999999999", token)
                .code(),
            22);

        const QJsonObject user = m_client->post(api(kSyncUserInfo), {}, token).data().toObject();
        // Plan 101 adds 30 days (2,592,000 s) from now. A 60-second margin allows for the time
        // between payment and this check.
        const qint64 expected = QDateTime::currentSecsSinceEpoch() + 30 * 86400;
        QVERIFY(qAbs(user.value("vipExpire").toInteger() - expected) < 60);
        QCOMPARE(user.value("vipLevel").toInt(), 1);
        const QJsonArray records = m_client->post(api("/api/v2/app/client/pay_record"), {}, token)
                                       .data()["records"]
                                       .toArray();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0]["orderNo"].toString(), QString::number(orderNo));
        // The single record is plan 101's order, at a price of 45.0.
        QCOMPARE(records[0]["rmbPay"].toDouble(), 45.0);
    }

    void uploadsAndTelemetryAreStored() {
        const Answer up = m_client->upload(m_service.uploadLogUrl() + "/api/upload",
                                           "../../2024-01-01.log", "log line\n");
        QCOMPARE(up.code(), 0);
        // "log line\n" is 9 bytes long.
        QCOMPARE(up.data()["file_size"].toInt(), 9);
        const QString fileUrl = up.data()["file_url"].toString();
        const QString storedName = fileUrl.section("/files/", 1);
        QVERIFY(!storedName.contains('/'));
        QVERIFY(QFile::exists(m_service.stateDir() + "/uploads/" + storedName));
        // A JSON body instead of a multipart file is refused with code 30.
        QCOMPARE(m_client->post(m_service.uploadLogUrl() + "/api/upload", "{}").code(), 30);

        const Answer announced =
            m_client->postSealed(m_service.uploadLogUrl() + "/api/upload_client_log",
                                 {{"log_file_path", fileUrl},
                                  {"ostype_id", 1},
                                  {"os_version", "Debian 12"},
                                  {"app_version", "1.0.0"},
                                  {"userid", QJsonValue()}},
                                 defaultId());
        QCOMPARE(announced.code(), 0);
        QCOMPARE(m_service.records("clientLog", 1).at(0)["log_file_path"].toString(), fileUrl);

        const QJsonObject guest = guestLogin("machine-telemetry");
        const qint64 userId = guest["userInfo"]["userId"].toInteger();
        const QString token = guest["token"].toString();
        const QByteArray texts = R"(["connected","mill=42"])";
        const QString telemetry = m_service.telemetryUrl() + "/api/v2/t";
        QCOMPARE(m_client->post(telemetry, ServiceClient::sealedBody(texts, userId, "1001"), token)
                     .code(),
                 0);
        const QJsonObject stored = m_service.records("telemetry", 1)[0].toObject();
        QCOMPARE(stored["userId"].toInteger(), userId);
        QCOMPARE(stored["n"].toString(), "1001");
        QCOMPARE(stored["texts"].toArray().size(), 2);
        // Without a token, telemetry is accepted when sealed with id 0 but refused with code 4
        // when sealed with the default id.
        QCOMPARE(m_client->post(telemetry, ServiceClient::sealedBody(texts, 0)).code(), 0);
        QCOMPARE(m_client->post(telemetry, ServiceClient::sealedBody(texts, defaultId())).code(),
                 4);
    }

    void devControlsNeedTheToken_data() {
        QTest::addColumn<QByteArray>("token");
        QTest::newRow("none") << QByteArray();
        QTest::newRow("wrong") << QByteArray("not-the-dev-token");
    }

    // Each row posts a port-mode change without the right dev token. The change must be refused
    // with 403 in both status and envelope, and port 0 must keep serving normally afterwards.
    void devControlsNeedTheToken() {
        QFETCH(QByteArray, token);
        QNetworkAccessManager nam;
        QNetworkRequest req(QUrl(m_service.devUrl() + "/dev/port_mode"));
        req.setSslConfiguration(m_service.sslConfiguration());
        if (!token.isEmpty()) {
            req.setRawHeader("X-Dev-Token", token);
        }
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = nam.post(req, R"({"index":0,"mode":"fail"})");
        // Waits on the event loop until the reply finishes or the QTRY time limit runs out.
        QTRY_VERIFY(reply->isFinished());
        reply->deleteLater();
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
        QCOMPARE(QJsonDocument::fromJson(reply->readAll())["code"].toInt(), 403);
        QCOMPARE(m_client->post(api(kLoginGuest), "{}").status, 200);
    }

    void portModesMisbehaveAndRecover() {
        // In "fail" mode port 0 answers 500 in both status and code, while port 1 keeps answering
        // normally.
        QVERIFY(m_service.setPortMode(0, "fail"));
        const Answer failed = m_client->post(api(kLoginGuest), "{}");
        QCOMPARE(failed.status, 500);
        QCOMPARE(failed.code(), 500);
        QCOMPARE(m_client->post(api(kLoginGuest, 1), "{}").code(), 2); // other ports unaffected

        QVERIFY(m_service.setPortMode(0, "hang"));
        // In "hang" mode the request gets no answer, so the 300 ms transfer limit aborts it.
        QCOMPARE(m_client->post(api(kLoginGuest), "{}", {}, 300).error,
                 QNetworkReply::OperationCanceledError);

        // In "slow" mode the answer comes but only after the 150 ms delay, which the timer checks.
        QVERIFY(m_service.setPortMode(0, "slow", 150));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(m_client->post(api(kLoginGuest), "{}").code(), 2);
        QVERIFY(timer.elapsed() >= 150);

        QVERIFY(m_service.setPortMode(0, "ok"));
        QCOMPARE(m_client->post(api(kLoginGuest), "{}").status, 200);
        // Setting a mode for a port the fixture does not have reports failure.
        QVERIFY(!m_service.setPortMode(9, "fail"));
    }
};

QTEST_GUILESS_MAIN(TestServiceApi)
#include "tst_service_api.moc"
