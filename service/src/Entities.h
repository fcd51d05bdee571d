#pragma once

#include "AccountStore.h"
#include "ServiceConfig.h"
#include "SessionStore.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace zsvc {

using KeyList = std::initializer_list<const char*>;

// Copies `keys` from `source` in this order, null where a key is missing,
// so answers keep the wire records' key order whatever the config's order.
Json project(const Json& source, KeyList keys);

extern const KeyList kBaseInfoKeys;
extern const KeyList kProxyVerKeys;
extern const KeyList kPayItemKeys;
extern const KeyList kPayTypeKeys;
extern const KeyList kNodeKeys;

Json userInfoJson(const Account& account, int maxDev, const std::string& clientIp, int64_t now);
Json resultUserInfoJson(const std::string& token, Json userInfo);
Json devicesJson(const std::vector<Device>& devices);

} // namespace zsvc
