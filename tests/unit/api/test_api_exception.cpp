/*
 * Tests how ApiException values are built from transport failures and from arbitrary thrown
 * values. A data-driven test pairs each TransportError kind, message and decoded body with the
 * expected code, the expected message, and whether the result is a BadRequestException. A second
 * test checks that from keeps an existing ApiException type, converts a TransportError, and maps
 * anything else to code -1 with the generic message. That includes a null exception_ptr.
 */
#include "api/ApiException.h"
#include "api/TransportError.h"

#include <QTest>

using Kind = TransportError::Kind;

class TestApiException : public QObject {
    Q_OBJECT
private slots:
    void fromTransportError_data();
    void fromTransportError();
    void fromAnythingThrown();
};

void TestApiException::fromTransportError_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<bool>("badRequest");
    // Fallback message expected whenever no usable text is available.
    const QString unknown = "未知错误";
    // Timeout and cancel kinds ignore the given message and body. They yield -1 with a fixed text,
    // as a BadRequestException.
    QTest::newRow("connect") << Kind::ConnectionTimeout << "x" << QByteArray() << -1 << "连接超时"
                             << true;
    QTest::newRow("send") << Kind::SendTimeout << "x" << QByteArray() << -1 << "请求超时" << true;
    QTest::newRow("receive") << Kind::ReceiveTimeout << "x" << QByteArray() << -1 << "响应超时"
                             << true;
    QTest::newRow("cancelled") << Kind::Cancelled << "x" << QByteArray() << -1 << "请求取消"
                               << true;
    QTest::newRow("bad response envelope")
        << Kind::BadResponse << "x" << QByteArray(R"({"code":7,"msg":"已停用"})") << 7 << "已停用"
        << false;
    // A numeric string code is accepted and converted.
    QTest::newRow("bad response code as text")
        << Kind::BadResponse << "x" << QByteArray(R"({"code":"12","msg":"m"})") << 12 << "m"
        << false;
    // Without msg the whole envelope is dropped: the code falls back to -1 even though 7 was
    // present.
    QTest::newRow("bad response without msg")
        << Kind::BadResponse << "x" << QByteArray(R"({"code":7})") << -1 << unknown << false;
    QTest::newRow("bad response text body")
        << Kind::BadResponse << "x" << QByteArray(R"("oops")") << -1 << unknown << false;
    QTest::newRow("bad response no body")
        << Kind::BadResponse << "x" << QByteArray() << -1 << unknown << false;
    // Certificate and connection errors keep the transport message unchanged.
    QTest::newRow("bad certificate") << Kind::BadCertificate << "SSL handshake failed"
                                     << QByteArray() << -1 << "SSL handshake failed" << false;
    QTest::newRow("connection error") << Kind::ConnectionError << "Connection refused"
                                      << QByteArray() << -1 << "Connection refused" << false;
    // An empty message falls back to the generic text.
    QTest::newRow("other without text")
        << Kind::Other << "" << QByteArray() << -1 << unknown << false;
}

void TestApiException::fromTransportError() {
    QFETCH(Kind, kind);
    QFETCH(QString, message);
    QFETCH(QByteArray, body);
    // An empty column stands for no body and becomes a default Json. The status is fixed at 404 in
    // every row, so only kind, message and body vary.
    const Json decoded = body.isEmpty() ? Json() : Json::parse(body.toStdString());
    const auto exception =
        ApiException::fromTransportError(TransportError(kind, message, 404, decoded));
    QTEST(int(exception->code), "code");
    QTEST(exception->msg, "msg");
    QTEST(dynamic_cast<BadRequestException*>(exception.get()) != nullptr, "badRequest");
}

void TestApiException::fromAnythingThrown() {
    // A BadRequestException passes through with its subtype kept.
    const auto kept = ApiException::from(std::make_exception_ptr(BadRequestException("响应超时")));
    QVERIFY(dynamic_cast<BadRequestException*>(kept.get()));
    QCOMPARE(kept->msg, QString("响应超时"));

    const auto same = ApiException::from(std::make_exception_ptr(ApiException(5, "请重新登录")));
    QCOMPARE(same->code, 5);
    QCOMPARE(same->msg, QString("请重新登录"));

    // A thrown TransportError is converted as in fromTransportError.
    const auto transport = ApiException::from(
        std::make_exception_ptr(TransportError(Kind::ReceiveTimeout, "timeout")));
    QCOMPARE(transport->msg, QString("响应超时"));

    // Covers a standard exception, a thrown int and a null exception_ptr.
    for (const auto& error : {std::make_exception_ptr(std::logic_error("unset code")),
                              std::make_exception_ptr(42), std::exception_ptr()}) {
        const auto unknown = ApiException::from(error);
        QCOMPARE(unknown->code, -1);
        QCOMPARE(unknown->msg, QString("未知错误"));
    }
}

// The moc include is needed because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestApiException)
#include "test_api_exception.moc"
