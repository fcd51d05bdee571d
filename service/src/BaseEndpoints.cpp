/*
 * Serves the public app configuration: base info, version info with its rule sets, and the rule
 * files themselves. Each answer starts from the loaded configuration, gets service URLs added, and
 * is then cut down by project to the listed keys. Rule files are read from stateDir/rules only
 * when their name is listed in ruleFiles.
 */
#include "Endpoints.h"
#include "Entities.h"
#include "Envelope.h"
#include "FileUtil.h"
#include "RequestReader.h"

namespace zsvc {

namespace {

constexpr const char* kRuleSets[] = {"videoVer", "gameVer", "directVer", "proxyVer"};

// Returns an empty string when the key is missing or not text; e.g. ipResFile "ip.dat" becomes the
// service URL followed by "/rules/ip.dat".
std::string ruleUrl(const ServiceContext& ctx, const Json& set, const char* fileKey) {
    const auto it = set.find(fileKey);
    return it != set.end() && it->is_string()
               ? ctx.urls.service + "/rules/" + it->get<std::string>()
               : std::string();
}

// The derived URLs are added to a copy of the set before it is projected to kProxyVerKeys.
Json proxyVer(const ServiceContext& ctx, const Json& set) {
    Json source = set;
    source["ipResUrl"] = ruleUrl(ctx, set, "ipResFile");
    source["domainResUrl"] = ruleUrl(ctx, set, "domainResFile");
    return project(source, kProxyVerKeys);
}

Json baseInfo(const ServiceContext& ctx) {
    Json source = ctx.config.baseInfo;
    source["payUrl"] = ctx.urls.service;
    source["uploadLogUrl"] = ctx.urls.service;
    source["apiUrls"] = ctx.urls.api;
    return project(source, kBaseInfoKeys);
}

Json versionInfo(const ServiceContext& ctx) {
    const Json& v = ctx.config.version;
    Json j = project(v, {"appVer", "isForce", "updateUrl", "updateDesc"});
    for (const char* set : kRuleSets) {
        // A rule set missing from the version config is sent as null.
        j[set] = v.contains(set) ? proxyVer(ctx, v.at(set)) : Json(nullptr);
    }
    return j;
}

} // namespace

void registerBaseEndpoints(httplib::Server& api, const ServiceContext& ctx) {
    const std::vector<int64_t> defaultId{ctx.config.defaultUserId};
    api.Post("/api/v2/app/base/base_info", enveloped([&ctx, defaultId](const auto& req) {
                 // The sealed body is opened and wrapped in Fields, but nothing is read from it;
                 // the answer comes from configuration alone.
                 Fields(openSealedBody(req.body, defaultId).record);
                 return baseInfo(ctx);
             }));
    api.Post("/api/v2/app/base/check_version", enveloped([&ctx, defaultId](const auto& req) {
                 Fields(openSealedBody(req.body, defaultId).record);
                 return versionInfo(ctx);
             }));
}

void registerRuleFileEndpoints(httplib::Server& service, const ServiceContext& ctx) {
    // The pattern admits only letters, digits, underscore, dot and hyphen, so a name can't contain
    // a slash; it must also be listed in ruleFiles before anything is read.
    service.Get(R"(/rules/([A-Za-z0-9_.-]+))",
                [&ctx](const httplib::Request& req, httplib::Response& res) {
                    const std::string name = req.matches[1];
                    const auto content = ctx.config.ruleFiles.contains(name)
                                             ? readFile(ctx.config.stateDir / "rules" / name)
                                             : std::nullopt;
                    // Unlisted names and unreadable files both give 404 with no body.
                    if (!content) {
                        res.status = 404;
                        return;
                    }
                    res.set_content(*content, "application/octet-stream");
                });
}

} // namespace zsvc
