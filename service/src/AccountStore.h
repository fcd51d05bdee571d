/*
 * Declares the account records and the store that reads and writes them through a shared Database.
 * Account holds one account's fields as read back, and NewAccount carries what create needs for a
 * registered account. AccountStore looks accounts up by id, name or machine id, creates guest and
 * registered accounts, updates single fields, and keeps verification codes per user name and
 * purpose.
 */
#pragma once

#include "Database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zsvc {

struct Account {
    int64_t id = 0;
    std::string userName;
    bool isGuest = false;
    std::string passwordHash;
    int regType = 0;
    int vipLevel = 0;
    // Absolute time on the same scale as ServiceContext::now(); check_user reports the seconds
    // left until it.
    int64_t vipExpire = 0;
    int disableNode = 0;
    int isRealName = 0;
    std::string mobile;
    std::string email;
    int64_t canalId = 0;
};

struct NewAccount {
    std::string userName;
    int regType = 0;
    std::string passwordHash;
    int64_t vipExpire = 0;
    int64_t canalId = 0;
};

// Guest and registered accounts, their membership and verification codes.
class AccountStore {
public:
    explicit AccountStore(Database& db);

    std::optional<Account> byId(int64_t id);
    std::optional<Account> byName(std::string_view userName);
    std::optional<Account> guestByMachine(std::string_view macId);
    // The machine id given here is the one guestByMachine later finds the guest by.
    Account createGuest(std::string_view macId, int64_t vipExpire, int64_t canalId);
    Account create(const NewAccount& account);

    void setPasswordHash(int64_t id, std::string_view hash);
    void setMembership(int64_t id, int vipLevel, int64_t vipExpire);
    void setDisableNode(int64_t id, int disableNode);

    void saveCode(std::string_view userName, int usedFor, std::string_view code, int64_t expiresAt);
    std::optional<std::string> lastCode(std::string_view userName);
    // A matching unexpired code is used up; any other code leaves it in place.
    bool consumeCode(std::string_view userName, int usedFor, std::string_view code, int64_t now);

private:
    std::optional<Account> selectOne(std::string_view where, std::string_view value);
    // userName is optional, so an account can be inserted without a name.
    int64_t insertAccount(std::optional<std::string_view> userName, bool isGuest,
                          std::string_view macId, std::string_view passwordHash, int regType,
                          int64_t vipExpire, int64_t canalId);

    // Held by reference, so the Database must outlive the store.
    Database& m_db;
};

} // namespace zsvc
