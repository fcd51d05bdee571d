/*
 * Wraps screen-level backend calls. request runs the body under an optional loading overlay, turns
 * any failure into an ApiException and passes it to handleException. handleException sends an
 * expired sign-in (code 5) back to the login page, and otherwise calls the screen's handler or
 * shows the message on the overlay.
 */
#include "api/HttpUtils.h"

#include "core/EventBus.h"
#include "core/Events.h"
#include "core/Overlay.h"
#include "core/SpUtil.h"
#include "core/StoreKeys.h"
#include "core/ToastUtils.h"

namespace {

constexpr qint64 kSignInExpired = 5;

// Headless runs and the time before the window exists have no overlay to show on.
template <class Action> void onOverlay(Action action) {
    if (Overlay* overlay = ToastUtils::overlay())
        action(*overlay);
}

void dismissOverlay() {
    onOverlay([](Overlay& overlay) { overlay.dismiss(); });
}

} // namespace

QCoro::Task<> HttpUtils::request(Body fn, ErrorHandler onError, bool showLoading) {
    // The failure is stored and handled after the catch block because co_await is not allowed
    // inside a handler.
    std::unique_ptr<ApiException> failure;
    try {
        co_await loading(std::move(fn), showLoading);
    } catch (...) {
        failure = ApiException::from(std::current_exception());
    }
    if (failure)
        co_await handleException(*failure, std::move(onError));
}

QCoro::Task<> HttpUtils::loading(Body fn, bool showLoading) {
    if (showLoading)
        HttpUtils::showLoading();
    try {
        // fn lives in this frame until its task is done, so a capturing lambda stays valid.
        co_await fn();
    } catch (...) {
        // Dismissed on both the failure and the success path, so a throwing body never leaves the
        // loading overlay up.
        if (showLoading)
            dismissOverlay();
        throw;
    }
    if (showLoading)
        dismissOverlay();
}

void HttpUtils::showLoading() {
    onOverlay([](Overlay& overlay) { overlay.showLoading(QStringLiteral("加载中...")); });
}

QCoro::Task<bool> HttpUtils::handleException(ApiException exception, ErrorHandler onError) {
    // Code 5 clears the stored token and emits goLoginPage before the screen's handler is
    // considered, so onError never sees it.
    if (exception.code == kSignInExpired) {
        co_await SpUtil::instance().remove(StoreKeys::token);
        EventBus::instance().emit(Events::goLoginPage);
        co_return true;
    }
    if (!onError) {
        onOverlay([&exception](Overlay& overlay) { overlay.showError(exception.msg); });
        co_return false;
    }
    onError(exception);
    co_return true;
}
