/*
 * Fetches the area list and sends the latency report for the home screen through a swappable pair
 * of backend calls. Backend::service binds them to ApiService, and tests can pass their own. A
 * selected proxy mode and a countdown percent are kept as notifying properties, and the node
 * selector's progress callback drives the countdown. Both async methods hold a QPointer to the
 * view model, so a view model destroyed during a wait is never touched afterwards.
 */
#include "viewmodel/HomePageVM.h"

#include "api/ApiService.h"

#include <QCoroTimer>
#include <QPointer>

namespace {

// Older versions stored the global mode as 20 or 21.
qint64 reportedMode(int proxyMode) {
    return proxyMode == 20 || proxyMode == 21 ? 2 : proxyMode;
}

// Writes into shared storage because the request wrapper only runs a Task<> body; the caller reads
// the outcome afterwards. Nothing is written if fetch never completes.
QCoro::Task<> fetchAreaList(std::function<QCoro::Task<std::optional<ResultAreaEntity>>()> fetch,
                            std::shared_ptr<std::optional<ResultAreaEntity>> into) {
    *into = co_await fetch();
}

QCoro::Task<> sendReportToService(ReqReportPingEntity report) {
    auto sending = ApiService::instance().reportPing(std::move(report));
    co_await sending;
}

} // namespace

// The report sender is wrapped so that its Task<> result type matches the Backend field.
HomePageVM::Backend HomePageVM::Backend::service() {
    return {[] { return ApiService::instance().getAreaList(); }, &sendReportToService};
}

// The selector's progress percent is forwarded to setCountdownCount, so selection progress appears
// as the countdownCount property.
HomePageVM::HomePageVM(BestNodeSelector::AttemptCheck isCurrentAttempt, Backend backend,
                       BestNodeSelector::Probe probe, QObject* parent)
    : BaseViewModel(parent), _backend(std::move(backend)),
      _selector(new BestNodeSelector(
          std::move(isCurrentAttempt), [this](int percent) { setCountdownCount(percent); },
          std::move(probe), this)) {}

void HomePageVM::setCountdownCount(int percent) {
    assign(_countdownCount, percent, &HomePageVM::countdownCountChanged);
}

void HomePageVM::setProxyMode(int mode) {
    assign(_proxyMode, mode, &HomePageVM::proxyModeChanged);
}

void HomePageVM::setAreaList(ResultAreaEntity areaList) {
    // Each call makes a new shared list, so a selection still holding the previous pointer keeps
    // writing scores into that older list.
    _areaList = std::make_shared<ResultAreaEntity>(std::move(areaList));
}

QCoro::Task<> HomePageVM::getAreaList(AreaListHandler onSuccess, HttpUtils::ErrorHandler onError) {
    QPointer<HomePageVM> self(this);
    auto result = std::make_shared<std::optional<ResultAreaEntity>>();
    // Named locals: GCC 12 mishandles temporaries inside a co_await expression.
    HttpUtils::Body fetch = [fetchFn = _backend.getAreaList, result] {
        return fetchAreaList(fetchFn, result);
    };
    co_await HttpUtils::request(std::move(fetch), std::move(onError), false);
    // The optional stays empty when the request failed or the backend returned no list; in both
    // cases onSuccess is skipped.
    if (!self || !*result)
        co_return;
    self->setAreaList(**result);
    if (onSuccess)
        onSuccess(**result);
}

QCoro::Task<> HomePageVM::reportPing() {
    // A successful send leaves the pending report in place, so callers can still read what was
    // sent.
    auto& pending = pendingPingReport();
    if (!pending)
        co_return;
    pending->type = 0;
    pending->mode = reportedMode(_proxyMode);

    QPointer<HomePageVM> self(this);
    // Copied before the wait because the view model may be gone when the sleep ends.
    const auto retryDelay = _reportRetryDelay;
    auto failed = std::make_shared<bool>(false);
    // The lambda captures a copy of the report, so later edits to the pending one do not change
    // this send.
    HttpUtils::Body send = [sendFn = _backend.reportPing, report = *pending] {
        return sendFn(report);
    };
    HttpUtils::ErrorHandler markFailed = [failed](const ApiException&) { *failed = true; };
    co_await HttpUtils::request(std::move(send), std::move(markFailed), false);
    if (!*failed)
        co_return;
    co_await QCoro::sleepFor(retryDelay);
    if (!self || !self->pendingPingReport())
        co_return;
    // The retry reads the report before its first wait; clearing it afterwards makes the
    // retry's own failure end there.
    auto retry = self->reportPing();
    self->pendingPingReport().reset();
    co_await retry;
}
