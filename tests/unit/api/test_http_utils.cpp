/*
 * Checks HttpUtils::request, which runs a task, shows and dismisses loading through the Overlay,
 * and routes any failure. RecordingOverlay is installed once through ToastUtils::setOverlay and
 * logs every overlay call as text, so the order of calls can be compared as one list. An expired
 * sign-in clears the token and posts goLoginPage instead of calling the handler. Other
 * ApiExceptions go to the given handler or, without one, to an error on the overlay, and any other
 * exception shows the unknown-error text.
 */
#include "TaskTestHelpers.h"
#include "api/HttpUtils.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "core/Overlay.h"
#include "core/ToastUtils.h"

#include <QTest>

namespace {

class RecordingOverlay : public Overlay {
public:
    // Each call is logged with a prefix naming it, so a test compares the whole sequence at once.
    void showLoading(const QString& text) override { calls << "loading:" + text; }
    void dismiss() override { calls << "dismiss"; }
    void showError(const QString& text) override { calls << "error:" + text; }
    void showToast(const QString& text) override { calls << "toast:" + text; }

    QStringList calls;
};

QCoro::Task<> failWith(qint64 code, QString msg) {
    co_await SpUtil::instance().getString(StoreKeys::token); // fail only after a real wait
    throw ApiException(code, msg);
}

} // namespace

class TestHttpUtils : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        ToastUtils::setOverlay(&overlay);
    }
    void init() {
        resetStore();
        overlay.calls.clear();
    }

    void expiredSignInReturnsToLogin();
    void failureGoesToTheScreenOrTheOverlay_data();
    void failureGoesToTheScreenOrTheOverlay();
    void successDismissesTheOverlay();

private:
    RecordingOverlay overlay;
};

void TestHttpUtils::expiredSignInReturnsToLogin() {
    runTask(SpUtil::instance().putString(StoreKeys::token, "t-1"));
    int loginEvents = 0;
    // The subscription lasts for this test's scope; the login event must carry no value.
    EventSubscription subscription(Events::goLoginPage, [&](const std::any& value) {
        QVERIFY(!value.has_value());
        ++loginEvents;
    });
    bool screenCalled = false;

    // Code 5 counts as an expired sign-in here: the screen's handler is skipped, the stored token
    // is removed and exactly one login event is posted.
    runTask(HttpUtils::request([] { return failWith(5, "登录失效"); },
                               [&](const ApiException&) { screenCalled = true; }));

    QCOMPARE(loginEvents, 1);
    QVERIFY(!screenCalled);
    QCOMPARE(runTask(SpUtil::instance().getString(StoreKeys::token)), QString());
    // Loading is shown and dismissed, but no error reaches the overlay.
    QCOMPARE(overlay.calls, (QStringList{"loading:加载中...", "dismiss"}));
}

void TestHttpUtils::failureGoesToTheScreenOrTheOverlay_data() {
    QTest::addColumn<bool>("withHandler");
    QTest::addColumn<bool>("showLoading");
    QTest::addColumn<QStringList>("overlayCalls");
    QTest::addColumn<QString>("handled");
    QTest::newRow("no handler") << false << true
                                << QStringList{"loading:加载中...", "dismiss", "error:余额不足"}
                                << "";
    // With a handler, it receives the code and message and the overlay shows no error; without
    // one, the message goes to the overlay after dismiss. With showLoading false there is neither
    // loading nor dismiss.
    QTest::newRow("handler") << true << true << QStringList{"loading:加载中...", "dismiss"}
                             << "1 余额不足";
    QTest::newRow("handler, no loading") << true << false << QStringList{} << "1 余额不足";
}

void TestHttpUtils::failureGoesToTheScreenOrTheOverlay() {
    QFETCH(bool, withHandler);
    QFETCH(bool, showLoading);
    QString handled;
    HttpUtils::ErrorHandler onError;
    if (withHandler)
        onError = [&](const ApiException& e) { handled = QString("%1 %2").arg(e.code).arg(e.msg); };

    runTask(HttpUtils::request([] { return failWith(1, "余额不足"); }, onError, showLoading));

    QTEST(overlay.calls, "overlayCalls");
    QTEST(handled, "handled");
}

void TestHttpUtils::successDismissesTheOverlay() {
    bool ran = false;
    runTask(HttpUtils::request([&ran]() -> QCoro::Task<> {
        ran = true;
        co_return;
    }));
    QVERIFY(ran);
    QCOMPARE(overlay.calls, (QStringList{"loading:加载中...", "dismiss"}));

    // A fault of the screen's own code counts as an unknown error.
    overlay.calls.clear();
    runTask(HttpUtils::request([]() -> QCoro::Task<> {
        // The co_return makes the lambda a coroutine, so the throw happens inside the running
        // task.
        throw std::runtime_error("screen bug");
        co_return;
    }));
    QCOMPARE(overlay.calls.last(), QString("error:未知错误"));
}

QTEST_GUILESS_MAIN(TestHttpUtils)
#include "test_http_utils.moc"
