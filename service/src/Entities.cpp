/*
 * Builds the JSON bodies the client endpoints send back, and keeps no state of its own. Fixed key
 * lists name the config fields that each kind of record exposes. project copies just those keys,
 * and the other builders turn account and device records into user and device objects. Callers
 * pass in the clock and the client address, so the results depend only on their arguments.
 */
#include "Entities.h"

#include <algorithm>

namespace zsvc {

const KeyList kBaseInfoKeys = {
    "banner",      "customUrl",       "playUrl", "helpUrl",          "officialUrl",     "regType",
    "regGiveTime", "enableGuestNode", "payUrl",  "enableMobileCode", "enableEMailCode", "pingGame",
    "pingVideo",   "uploadLogUrl",    "apiUrls", "delayMill",        "domainWhitelist"};

const KeyList kProxyVerKeys = {"ipResVer", "ipResUrl", "domainResVer", "domainResUrl"};

const KeyList kPayItemKeys = {
    "payId",           "vipLevel",        "vipName",        "rmbPrice",     "usdPrice",
    "promoteRmbPrice", "promoteUsdPrice", "validDay",       "validDayDesc", "giveDayDesc",
    "showFlag",        "googleProductId", "appleProductId", "forbidden",    "itemDesc"};

const KeyList kPayTypeKeys = {"merchantId", "merchantName", "payTypeId", "currency"};

const KeyList kNodeKeys = {"nodeId",     "nodeName",    "nodeIP",   "nodePort",
                           "udpPort",    "pingPort",    "vipLevel", "nodeType",
                           "nodeStatus", "vendorType",  "weight",   "mill",
                           "isPing",     "machineType", "tagId",    "devCount"};

// Walks the key list rather than the source, so the output has exactly these keys whether the
// source has extra keys or lacks some. For example, keys {"payId","vipName"} over
// {"vipName":"x","extra":1} give {"payId":null,"vipName":"x"}.
Json project(const Json& source, KeyList keys) {
    Json out = Json::object();
    for (const char* key : keys) {
        const auto it = source.find(key);
        out[key] = it != source.end() ? *it : Json(nullptr);
    }
    return out;
}

Json userInfoJson(const Account& account, int maxDev, const std::string& clientIp, int64_t now) {
    Json j;
    j["userId"] = account.id;
    j["userName"] = account.userName;
    j["canalId"] = account.canalId;
    j["vipLevel"] = account.vipLevel;
    j["vipExpire"] = account.vipExpire;
    // vipSecond is the time left, clamped at 0 once expired: vipExpire 1000 with now 1600 gives 0,
    // not -600.
    j["vipSecond"] = std::max<int64_t>(0, account.vipExpire - now);
    j["clientIp"] = clientIp;
    j["maxDev"] = maxDev;
    // parentId is fixed at 0 for every account, and isGuest is sent as the integer 1 or 0 rather
    // than a boolean.
    j["parentId"] = 0;
    j["isGuest"] = account.isGuest ? 1 : 0;
    j["disableNode"] = account.disableNode;
    j["mobile"] = account.mobile;
    j["email"] = account.email;
    j["isRealName"] = account.isRealName;
    return j;
}

Json resultUserInfoJson(const std::string& token, Json userInfo) {
    Json j;
    j["token"] = token;
    j["userInfo"] = std::move(userInfo);
    return j;
}

// Wraps the list as {"devices": [...]}. An empty vector still yields an empty array rather than
// null, because list starts as Json::array().
Json devicesJson(const std::vector<Device>& devices) {
    Json list = Json::array();
    for (const Device& d : devices) {
        Json j;
        j["devId"] = d.id;
        j["devName"] = d.devName;
        j["ostype"] = d.ostype;
        j["macId"] = d.macId;
        j["appVer"] = d.appVer;
        j["isonline"] = d.isonline;
        list.push_back(std::move(j));
    }
    Json j;
    j["devices"] = std::move(list);
    return j;
}

} // namespace zsvc
