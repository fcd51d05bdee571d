/*
 * Implements the endpoints for a signed-in client: syncing user info, checking membership time,
 * listing areas and nodes, reporting pings, removing a device and changing the password. Every
 * route first calls requireSignedIn. The last three also open a sealed body with the id candidates
 * the context derives from the request. Area lists come from the configured areas, one list per
 * group, with each node's address fixed and its ports merged in from the running nodes when there
 * are any.
 */
#include "AccountRules.h"
#include "Crypto.h"
#include "Endpoints.h"
#include "Entities.h"
#include "Envelope.h"
#include "RequestReader.h"

#include <algorithm>

namespace zsvc {

namespace {

constexpr const char* kNodeIp = "127.0.0.1";
constexpr const char* kAreaGroups[] = {"games", "videos", "videoAll", "gameAll"};

// An area with no groups key belongs to every group; otherwise the group name must appear in its
// array.
bool inGroup(const Json& area, const char* group) {
    const auto groups = area.find("groups");
    return groups == area.end() ||
           std::find(groups->begin(), groups->end(), Json(group)) != groups->end();
}

Json nodeJson(const ServiceContext& ctx, const Json& node) {
    Json source = node;
    // nodeIP is always set to kNodeIp and mill to 0 before projection.
    source["nodeIP"] = kNodeIp;
    source["mill"] = 0;
    // nodes may be absent, and then the configured node fields stand; when present, its ports
    // overwrite same-named keys. The node must have a nodeId, since at() is used.
    if (ctx.nodes) {
        source.update(ctx.nodes->portsOf(node.at("nodeId").get<int64_t>()));
    }
    return project(source, kNodeKeys);
}

Json areaJson(const ServiceContext& ctx, const Json& area) {
    // nodes defaults to an empty list when the area has none.
    Json j = project(area, {"areaId", "areaName", "areaIconUrl"});
    Json nodes = Json::array();
    for (const Json& node : area.value("nodes", Json::array())) {
        nodes.push_back(nodeJson(ctx, node));
    }
    j["nodes"] = std::move(nodes);
    j["isExpansion"] = false;
    return j;
}

Json areaList(const ServiceContext& ctx) {
    Json j;
    // Each group is filtered separately, so an area with no groups key appears in all four lists.
    for (const char* group : kAreaGroups) {
        Json areas = Json::array();
        for (const Json& area : ctx.config.areas) {
            if (inGroup(area, group)) {
                areas.push_back(areaJson(ctx, area));
            }
        }
        j[group] = std::move(areas);
    }
    return j;
}

Json checkUser(const ServiceContext& ctx, const httplib::Request& req, const Account& account) {
    Json j;
    j["ip"] = req.remote_addr;
    j["location"] = ctx.config.location;
    j["disableNode"] = account.disableNode;
    // Seconds of membership left, clamped at 0; e.g. vipExpire 1000 with now 900 gives 100, and
    // with now 1300 gives 0.
    j["vipSecond"] = std::max<int64_t>(0, account.vipExpire - ServiceContext::now());
    return j;
}

Json reportPing(const ServiceContext& ctx, const SignedIn& user, const Fields& f,
                const Json& record) {
    // nodeId is required only as a check; the whole sealed record is stored as JSON text under the
    // account.
    f.requiredInteger("nodeId");
    ctx.records.add(RecordStore::Kind::Ping, user.account.id, record.dump());
    return nullptr;
}

Json removeDevice(const ServiceContext& ctx, const SignedIn& user, const Fields& f, const Json&) {
    const int64_t devId = f.requiredInteger("devId");
    // remove returns false when this account has no device with that id.
    if (!ctx.sessions.remove(user.account.id, devId)) {
        throw ApiError(ErrorCode::NoSuchDevice, "设备不存在");
    }
    Json j;
    j["devId"] = devId;
    return j;
}

Json modifyPassword(const ServiceContext& ctx, const SignedIn& user, const Fields& f, const Json&) {
    // Guests are refused before the new password is read.
    if (user.account.isGuest) {
        throw ApiError(ErrorCode::GuestNotAllowed, "游客账号不能修改密码");
    }
    const std::string password = f.requiredText("newPasswd");
    if (!isValidPassword(password)) {
        throw ApiError(ErrorCode::BadPassword, "请输入6-20位新密码");
    }
    ctx.accounts.setPasswordHash(user.account.id, hashPassword(password));
    // No old password or code is asked for; the signed-in session alone authorises the change.
    return "ok";
}

using SealedClientHandler = Json (*)(const ServiceContext&, const SignedIn&, const Fields&,
                                     const Json&);

} // namespace

void registerClientEndpoints(httplib::Server& api, const ServiceContext& ctx) {
    api.Post("/api/v2/app/client/sync_userinfo", enveloped([&ctx](const httplib::Request& req) {
                 const SignedIn user = ctx.requireSignedIn(req);
                 return userInfoJson(user.account, ctx.config.deviceLimit, req.remote_addr,
                                     ServiceContext::now());
             }));
    api.Post("/api/v2/app/client/check_user", enveloped([&ctx](const httplib::Request& req) {
                 return checkUser(ctx, req, ctx.requireSignedIn(req).account);
             }));
    api.Post("/api/v2/app/client/area_list", enveloped([&ctx](const httplib::Request& req) {
                 ctx.requireSignedIn(req);
                 return areaList(ctx);
             }));

    // Sign-in is checked before the body is opened, and the opened record is passed both as Fields
    // and as raw Json.
    const auto sealedWithStoredId = [&ctx](SealedClientHandler handler) {
        return enveloped([&ctx, handler](const httplib::Request& req) {
            const SignedIn user = ctx.requireSignedIn(req);
            const SealedRecord sealed = openSealedBody(req.body, ctx.storedIdCandidates(req));
            return handler(ctx, user, Fields(sealed.record), sealed.record);
        });
    };
    api.Post("/api/v2/app/client/report_ping", sealedWithStoredId(reportPing));
    api.Post("/api/v2/app/client/remove_device", sealedWithStoredId(removeDevice));
    api.Post("/api/v2/app/client/modify_passwd", sealedWithStoredId(modifyPassword));
}

} // namespace zsvc
