#pragma once

#include "Database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zsvc {

struct Device {
    int64_t id = 0;
    int64_t accountId = 0;
    std::string macId;
    std::string devName;
    int64_t ostype = 0;
    std::string appVer;
    int isonline = 0;
};

struct TokenOwner {
    int64_t accountId = 0;
    int64_t deviceId = 0;
};

// Devices bound to accounts and the sign-in tokens issued to them. Tokens are
// kept only as SHA-256 digests; removing a device ends its tokens.
class SessionStore {
public:
    explicit SessionStore(Database& db);

    std::vector<Device> devices(int64_t accountId);
    std::optional<Device> device(int64_t accountId, std::string_view macId);
    Device bind(const Device& device);
    bool remove(int64_t accountId, int64_t deviceId);

    std::string issueToken(int64_t accountId, int64_t deviceId, int64_t expiresAt);
    std::optional<TokenOwner> resolve(std::string_view token, int64_t now);
    bool expireToken(std::string_view token);
    int expireTokensOf(int64_t accountId);

private:
    Database& m_db;
};

} // namespace zsvc
