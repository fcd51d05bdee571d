/*
 * Serves the plan catalogue, order creation, order polling and order settlement. Plans and pay
 * types come from the config lists and are matched by payId or merchantId, while orders live in
 * the RecordStore and start as Waiting. pay needs a signed-in user and a sealed body; it creates
 * the order and answers with links on the service URL. settleOrder moves a Waiting order on at
 * most once and, when the order is paid, extends the account's membership.
 */
#include "Endpoints.h"
#include "Entities.h"
#include "Envelope.h"
#include "Payments.h"
#include "RequestReader.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>

namespace zsvc {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// A linear search of a config array. Items lacking the key read as -1, so they can only match an
// id of -1.
const Json* findById(const Json& list, const char* key, int64_t id) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const Json& item) {
        return item.value(key, int64_t{-1}) == id;
    });
    return it != list.end() ? &*it : nullptr;
}

// Prices are stored as text. strtod reads the leading number, so "12.5" gives 12.5, while a
// missing key or non-numeric text gives 0.0.
double priceOf(const Json& plan, const char* key) {
    const std::string text = plan.value(key, std::string("0"));
    return std::strtod(text.c_str(), nullptr);
}

// Formats in the server's local time zone, using the layout YYYY-MM-DD HH:MM:SS.
std::string timeText(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

// Lists every configured plan, forbidden ones included, and every pay type, each cut down to its
// wire keys.
Json payList(const ServiceContext& ctx) {
    Json items = Json::array();
    for (const Json& plan : ctx.config.plans) {
        items.push_back(project(plan, kPayItemKeys));
    }
    Json types = Json::array();
    for (const Json& type : ctx.config.payTypes) {
        types.push_back(project(type, kPayTypeKeys));
    }
    Json j;
    j["payItems"] = std::move(items);
    j["payTypes"] = std::move(types);
    return j;
}

// An order whose payId matches no configured plan gets a null payItem and prices of 0. orderNo is
// sent as a string here, although pay returns it as a number.
Json payRecord(const ServiceContext& ctx, const Order& order) {
    const Json* plan = findById(ctx.config.plans, "payId", order.payId);
    Json j;
    j["payItem"] = plan ? project(*plan, kPayItemKeys) : Json(nullptr);
    j["orderNo"] = std::to_string(order.orderNo);
    j["addTime"] = timeText(order.createdAt);
    j["payType"] = order.payTypeId;
    j["rmbPay"] = plan ? priceOf(*plan, "rmbPrice") : 0.0;
    j["usdPay"] = plan ? priceOf(*plan, "usdPrice") : 0.0;
    j["giveDay"] = 0;
    return j;
}

Json payRecords(const ServiceContext& ctx, const Account& account) {
    Json records = Json::array();
    // Only Paid orders are listed, highest orderNo first.
    for (const Order& order : ctx.records.paidOrders(account.id)) {
        records.push_back(payRecord(ctx, order));
    }
    Json j;
    j["records"] = std::move(records);
    return j;
}

Json pay(const ServiceContext& ctx, const httplib::Request& req) {
    // Sign-in is checked first. The sealed body is then tried with each id from storedIdCandidates
    // until one of them unseals it.
    const SignedIn user = ctx.requireSignedIn(req);
    const SealedRecord sealed = openSealedBody(req.body, ctx.storedIdCandidates(req));
    const Fields f(sealed.record);
    const Json* plan = findById(ctx.config.plans, "payId", f.requiredInteger("payId"));
    // A plan marked forbidden == 1 is refused exactly like an unknown plan.
    if (!plan || plan->value("forbidden", 0) == 1) {
        throw ApiError(ErrorCode::NoSuchPlan, "套餐不存在");
    }
    const Json* type = findById(ctx.config.payTypes, "merchantId", f.requiredInteger("merchantId"));
    if (!type) {
        throw ApiError(ErrorCode::NoSuchPayType, "该支付方式暂不可用");
    }
    Order order;
    order.accountId = user.account.id;
    order.payId = plan->at("payId").get<int64_t>();
    order.merchantId = type->at("merchantId").get<int64_t>();
    // payTypeId defaults to 0 when the matched pay type record lacks it.
    order.payTypeId = type->value("payTypeId", int64_t{0});
    order.createdAt = ServiceContext::now();
    // The store assigns the order number, and order.orderNo is never read by it.
    const int64_t orderNo = ctx.records.createOrder(order);

    Json j;
    j["payMode"] = 1;
    j["payType"] = order.payTypeId;
    j["orderNo"] = orderNo;
    // Both links are built on ctx.urls.service. amount is the plan's rmbPrice text exactly as
    // stored, not a parsed number.
    j["data"] = ctx.urls.service + "/pay/qr/" + std::to_string(orderNo);
    j["amount"] = plan->value("rmbPrice", std::string());
    j["callback"] = ctx.urls.service + "/api/payapi/v2/callback";
    return j;
}

Json orderState(const ServiceContext& ctx, const httplib::Request& req) {
    const SignedIn user = ctx.requireSignedIn(req);
    // matches[1] holds the captured path segment. Text that is not a whole decimal int64, such as
    // "12x" or a number beyond the int64 range, is treated as no order.
    const std::string text = req.matches[1];
    int64_t orderNo = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), orderNo);
    const auto order = ec == std::errc() && end == text.data() + text.size()
                           ? ctx.records.order(orderNo)
                           : std::nullopt;
    // Another account's order gets the same answer as an unknown number.
    if (!order || order->accountId != user.account.id) {
        throw ApiError(ErrorCode::NoSuchOrder, "订单不存在");
    }
    // The reply's data is the bare state integer: 1 Waiting, 2 Paid, 3 Failed.
    return order->state;
}

} // namespace

// The order is read before the store update so that its payId and account are known. The update
// succeeds only for a Waiting order, so a second settle returns false and never extends the
// membership twice.
bool settleOrder(const ServiceContext& ctx, int64_t orderNo, OrderState state) {
    const auto order = ctx.records.order(orderNo);
    if (!order || !ctx.records.settleOrder(orderNo, state)) {
        return false;
    }
    const Json* plan = findById(ctx.config.plans, "payId", order->payId);
    const auto account = ctx.accounts.byId(order->accountId);
    if (state == OrderState::Paid && plan && account) {
        // The extension starts at the later of now and the current expiry. With an expiry already
        // past, the days count from now; with 10 days left and validDay 30, the new end is 40 days
        // away.
        const int64_t start = std::max(account->vipExpire, ServiceContext::now());
        const int64_t days = plan->value("validDay", int64_t{0});
        // The vip level never drops: the higher of the current level and the plan's level is kept.
        ctx.accounts.setMembership(account->id,
                                   std::max(account->vipLevel, plan->value("vipLevel", 0)),
                                   start + days * kSecondsPerDay);
    }
    return true;
}

void registerPlanEndpoints(httplib::Server& api, const ServiceContext& ctx) {
    api.Post("/api/v2/app/client/pay_list", enveloped([&ctx](const httplib::Request& req) {
                 // pay_list only checks sign-in; its result does not depend on which user asks.
                 ctx.requireSignedIn(req);
                 return payList(ctx);
             }));
    api.Post("/api/v2/app/client/pay_record", enveloped([&ctx](const httplib::Request& req) {
                 return payRecords(ctx, ctx.requireSignedIn(req).account);
             }));
}

void registerPaymentEndpoints(httplib::Server& service, const ServiceContext& ctx) {
    service.Post("/api/payapi/v2/pay",
                 enveloped([&ctx](const httplib::Request& req) { return pay(ctx, req); }));
    // The regex captures one path segment as the order number.
    service.Get(R"(/api/payapi/v2/orderstate/([^/]+))",
                enveloped([&ctx](const httplib::Request& req) { return orderState(ctx, req); }));
}

} // namespace zsvc
