#pragma once

#include "api/ApiException.h"

#include <QCoroTask>
#include <functional>

// What screens wrap around a backend call: the loading overlay, failures turned into an
// ApiException, an expired sign-in sent back to the login page, the rest handed to the screen
// or shown. It shows on the overlay that ToastUtils holds.
class HttpUtils {
public:
    using Body = std::function<QCoro::Task<>()>;
    using ErrorHandler = std::function<void(const ApiException&)>;

    // Never throws for a failure of fn.
    static QCoro::Task<> request(Body fn, ErrorHandler onError = {}, bool showLoading = true);
    // Runs fn under the overlay and rethrows its failure after dismissing it.
    static QCoro::Task<> loading(Body fn, bool showLoading);
    static void showLoading();
    // False only when the failure was shown on the overlay.
    static QCoro::Task<bool> handleException(ApiException exception, ErrorHandler onError = {});
};
