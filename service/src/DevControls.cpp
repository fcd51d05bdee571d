/*
 * Registers developer controls as POST routes under /dev/ on the service server, each reading a
 * plain JSON body instead of a sealed one. A request is served only from a loopback address
 * carrying an X-Dev-Token header equal to the configured devToken; any other request gets 403. The
 * actions read the last verification code, settle orders, expire tokens, change a port's mode, set
 * membership or disableNode, kick a user from the running nodes and list stored records.
 */
#include "DevControls.h"

#include "Crypto.h"
#include "Envelope.h"
#include "Payments.h"
#include "RequestReader.h"

#include <map>

namespace zsvc {

namespace {

constexpr int kForbidden = 403;
constexpr int kMaxRecords = 100;

bool isLoopback(const std::string& address) {
    return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

// Both conditions must hold; the token comparison runs in constant time.
bool isAuthorised(const ServiceContext& ctx, const httplib::Request& req) {
    return isLoopback(req.remote_addr) &&
           equalsConstantTime(req.get_header_value("X-Dev-Token"), ctx.config.devToken);
}

// userId takes precedence; userName is required only when userId is absent.
Account findAccount(const ServiceContext& ctx, const Fields& f) {
    const auto account = f.integer("userId") ? ctx.accounts.byId(*f.integer("userId"))
                                             : ctx.accounts.byName(f.requiredText("userName"));
    if (!account) {
        throw ApiError(ErrorCode::NoSuchAccount, "账号不存在");
    }
    return *account;
}

Json lastCode(const ServiceContext& ctx, PortControl&, const Fields& f) {
    const auto code = ctx.accounts.lastCode(f.requiredText("userName"));
    if (!code) {
        throw ApiError(ErrorCode::WrongCode, "没有验证码");
    }
    Json j;
    j["code"] = *code;
    return j;
}

Json markPaid(const ServiceContext& ctx, PortControl&, const Fields& f) {
    const int64_t orderNo = f.requiredInteger("orderNo");
    // state defaults to 2 when omitted; only Paid and Failed are accepted.
    const auto state = static_cast<OrderState>(f.integer("state").value_or(2));
    if (state != OrderState::Paid && state != OrderState::Failed) {
        throw ApiError(ErrorCode::BadRequest, "请求参数错误：state");
    }
    // settleOrder returns false for an unknown order number.
    if (!settleOrder(ctx, orderNo, state)) {
        throw ApiError(ErrorCode::NoSuchOrder, "订单不存在");
    }
    Json j;
    j["orderNo"] = orderNo;
    j["state"] = static_cast<int>(state);
    return j;
}

Json expireToken(const ServiceContext& ctx, PortControl&, const Fields& f) {
    // With a token field only that token is expired; otherwise all tokens of the account found by
    // userId or userName are, and expired reports the count returned.
    const int expired = f.text("token")
                            ? static_cast<int>(ctx.sessions.expireToken(*f.text("token")))
                            : ctx.sessions.expireTokensOf(findAccount(ctx, f).id);
    Json j;
    j["expired"] = expired;
    return j;
}

Json portMode(const ServiceContext&, PortControl& ports, const Fields& f) {
    const auto mode = portModeFromText(f.requiredText("mode"));
    const int64_t index = f.requiredInteger("index");
    const int64_t delayMs = f.integer("delayMs").value_or(0);
    // Unknown mode names and a negative index or delay are rejected before set is called; a false
    // result from set gets the same error.
    if (!mode || index < 0 || delayMs < 0 ||
        !ports.set(static_cast<std::size_t>(index), *mode, std::chrono::milliseconds(delayMs))) {
        throw ApiError(ErrorCode::BadRequest, "请求参数错误");
    }
    return nullptr;
}

Json membership(const ServiceContext& ctx, PortControl&, const Fields& f) {
    const Account account = findAccount(ctx, f);
    // vipLevel keeps the current level when omitted; vipExpire is required.
    ctx.accounts.setMembership(account.id,
                               static_cast<int>(f.integer("vipLevel").value_or(account.vipLevel)),
                               f.requiredInteger("vipExpire"));
    return nullptr;
}

Json disableNode(const ServiceContext& ctx, PortControl&, const Fields& f) {
    ctx.accounts.setDisableNode(findAccount(ctx, f).id,
                                static_cast<int>(f.requiredInteger("disableNode")));
    return nullptr;
}

Json kick(const ServiceContext& ctx, PortControl&, const Fields& f) {
    if (!ctx.nodes) {
        throw ApiError(ErrorCode::BadRequest, "没有运行中的节点");
    }
    // code defaults to 8 when omitted.
    ctx.nodes->kick(f.requiredText("userName"), static_cast<int>(f.integer("code").value_or(8)));
    return nullptr;
}

Json records(const ServiceContext& ctx, PortControl&, const Fields& f) {
    static const std::map<std::string, RecordStore::Kind> kinds = {
        {"ping", RecordStore::Kind::Ping},
        {"clientLog", RecordStore::Kind::ClientLog},
        {"upload", RecordStore::Kind::Upload},
        {"telemetry", RecordStore::Kind::Telemetry}};
    const auto kind = kinds.find(f.requiredText("kind"));
    if (kind == kinds.end()) {
        throw ApiError(ErrorCode::BadRequest, "请求参数错误：kind");
    }
    // limit defaults to 10 and is clamped to 1..kMaxRecords; e.g. 0 becomes 1 and 500 becomes 100.
    const int limit =
        static_cast<int>(std::clamp<int64_t>(f.integer("limit").value_or(10), 1, kMaxRecords));
    Json list = Json::array();
    for (const std::string& body : ctx.records.latest(kind->second, limit)) {
        // Stored bodies are JSON text, parsed back so the list holds objects rather than strings.
        list.push_back(Json::parse(body));
    }
    return list;
}

using DevAction = Json (*)(const ServiceContext&, PortControl&, const Fields&);

} // namespace

void registerDevControls(httplib::Server& service, const ServiceContext& ctx, PortControl& ports) {
    // Built once; each entry becomes its own /dev/<name> route.
    static const std::map<std::string, DevAction> actions = {
        {"last_code", lastCode}, {"mark_paid", markPaid},    {"expire_token", expireToken},
        {"port_mode", portMode}, {"membership", membership}, {"disable_node", disableNode},
        {"kick", kick},          {"records", records}};
    for (const auto& [name, action] : actions) {
        const auto handler = enveloped([&ctx, &ports, action](const httplib::Request& req) {
            return action(ctx, ports, Fields(parseObject(req.body)));
        });
        service.Post("/dev/" + name,
                     [&ctx, handler](const httplib::Request& req, httplib::Response& res) {
                         // Authorisation is checked before the body is parsed, and a refused
                         // request gets status 403 with an envelope message.
                         if (!isAuthorised(ctx, req)) {
                             res.status = kForbidden;
                             sendEnvelope(res, kForbidden, "无权访问");
                             return;
                         }
                         handler(req, res);
                     });
    }
}

} // namespace zsvc
