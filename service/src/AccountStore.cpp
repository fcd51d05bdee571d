/*
 * Keeps accounts and verification codes in two SQLite tables through the Database wrapper, and
 * creates the tables on construction. Each public method takes the database lock for its whole
 * run. create and createGuest insert and read back inside one lock, so an account is assigned its
 * id and returned in one step. Every read of an account goes through selectOne, which maps the row
 * into an Account by the fixed order of kColumns.
 */
#include "AccountStore.h"

#include "Crypto.h"

namespace zsvc {

namespace {

// The order here fixes the indices readAccount uses. macId and createdAt are deliberately left
// out.
constexpr std::string_view kColumns =
    "id, userName, isGuest, passwordHash, regType, vipLevel, vipExpire, disableNode, "
    "isRealName, mobile, email, canalId";

Account readAccount(const Statement& row) {
    Account a;
    a.id = row.integer(0);
    a.userName = row.text(1);
    a.isGuest = row.integer(2) != 0;
    a.passwordHash = row.text(3);
    a.regType = static_cast<int>(row.integer(4));
    a.vipLevel = static_cast<int>(row.integer(5));
    a.vipExpire = row.integer(6);
    a.disableNode = static_cast<int>(row.integer(7));
    a.isRealName = static_cast<int>(row.integer(8));
    a.mobile = row.text(9);
    a.email = row.text(10);
    a.canalId = row.integer(11);
    return a;
}

} // namespace

// IF NOT EXISTS lets the constructor run against an existing database. The partial index covers
// only guest rows, matching guestByMachine.
AccountStore::AccountStore(Database& db) : m_db(db) {
    m_db.exec(R"(
        CREATE TABLE IF NOT EXISTS accounts (
            id INTEGER PRIMARY KEY,
            userName TEXT UNIQUE,
            isGuest INTEGER NOT NULL,
            macId TEXT NOT NULL DEFAULT '',
            passwordHash TEXT NOT NULL DEFAULT '',
            regType INTEGER NOT NULL DEFAULT 0,
            vipLevel INTEGER NOT NULL DEFAULT 0,
            vipExpire INTEGER NOT NULL DEFAULT 0,
            disableNode INTEGER NOT NULL DEFAULT 0,
            isRealName INTEGER NOT NULL DEFAULT 0,
            mobile TEXT NOT NULL DEFAULT '',
            email TEXT NOT NULL DEFAULT '',
            canalId INTEGER NOT NULL DEFAULT 0,
            createdAt INTEGER NOT NULL DEFAULT (strftime('%s','now')));
        CREATE INDEX IF NOT EXISTS accounts_guest_mac ON accounts(macId) WHERE isGuest = 1;
        CREATE TABLE IF NOT EXISTS verification_codes (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            userName TEXT NOT NULL,
            usedFor INTEGER NOT NULL,
            code TEXT NOT NULL,
            expiresAt INTEGER NOT NULL);
    )");
}

// where is spliced into the SQL text and comes only from the constant clauses in this file; value
// is bound as the single parameter. byId passes the id as text, and SQLite applies the column's
// integer affinity before comparing.
std::optional<Account> AccountStore::selectOne(std::string_view where, std::string_view value) {
    auto lock = m_db.lock();
    auto stmt = m_db.prepare("SELECT " + std::string(kColumns) + " FROM accounts WHERE " +
                             std::string(where) + " LIMIT 1");
    stmt.bindAll(value);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return readAccount(stmt);
}

std::optional<Account> AccountStore::byId(int64_t id) {
    return selectOne("id = ?", std::to_string(id));
}

std::optional<Account> AccountStore::byName(std::string_view userName) {
    return selectOne("userName = ?", userName);
}

std::optional<Account> AccountStore::guestByMachine(std::string_view macId) {
    return selectOne("isGuest = 1 AND macId = ?", macId);
}

// Takes no lock of its own. Callers hold the lock, so the MAX(id) read and the insert cannot
// interleave with another insert. An empty table gives 1000001.
int64_t AccountStore::insertAccount(std::optional<std::string_view> userName, bool isGuest,
                                    std::string_view macId, std::string_view passwordHash,
                                    int regType, int64_t vipExpire, int64_t canalId) {
    // Seven-digit ids, as the client shows them and derives sealing keys from them.
    auto stmt = m_db.prepare(
        "INSERT INTO accounts (id, userName, isGuest, macId, passwordHash, regType, vipExpire, "
        "canalId, mobile, email) VALUES ((SELECT COALESCE(MAX(id), 1000000) + 1 FROM accounts), "
        "?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // A missing name is bound as NULL, which UNIQUE allows any number of times, so guests can be
    // inserted before they are named.
    const std::string name = userName ? std::string(*userName) : std::string();
    const bool isPhone = regType == 2;
    // regType 2 copies the name into mobile and regType 1 into email, the same values as
    // kRegTypePhone and kRegTypeEmail.
    stmt.bindAll(userName ? std::optional<std::string>(name) : std::nullopt,
                 static_cast<int64_t>(isGuest), macId, passwordHash, regType, vipExpire, canalId,
                 isPhone ? name : std::string(), regType == 1 ? name : std::string());
    stmt.run();
    return m_db.lastInsertId();
}

// Guests are inserted without a name, because the name is built from the id, for example
// guest1000001. The lock covers both statements.
Account AccountStore::createGuest(std::string_view macId, int64_t vipExpire, int64_t canalId) {
    auto lock = m_db.lock();
    const int64_t id = insertAccount(std::nullopt, true, macId, "", 0, vipExpire, canalId);
    m_db.prepare("UPDATE accounts SET userName = ? WHERE id = ?")
        .bindAll("guest" + std::to_string(id), id)
        .run();
    return *byId(id);
}

// Only the passwordHash from the account is stored. The store does not hash anything.
Account AccountStore::create(const NewAccount& account) {
    auto lock = m_db.lock();
    const int64_t id = insertAccount(account.userName, false, "", account.passwordHash,
                                     account.regType, account.vipExpire, account.canalId);
    return *byId(id);
}

void AccountStore::setPasswordHash(int64_t id, std::string_view hash) {
    auto lock = m_db.lock();
    m_db.prepare("UPDATE accounts SET passwordHash = ? WHERE id = ?").bindAll(hash, id).run();
}

void AccountStore::setMembership(int64_t id, int vipLevel, int64_t vipExpire) {
    auto lock = m_db.lock();
    m_db.prepare("UPDATE accounts SET vipLevel = ?, vipExpire = ? WHERE id = ?")
        .bindAll(vipLevel, vipExpire, id)
        .run();
}

void AccountStore::setDisableNode(int64_t id, int disableNode) {
    auto lock = m_db.lock();
    m_db.prepare("UPDATE accounts SET disableNode = ? WHERE id = ?").bindAll(disableNode, id).run();
}

// Earlier codes for the same user and purpose are deleted first, so this path leaves one code per
// pair.
void AccountStore::saveCode(std::string_view userName, int usedFor, std::string_view code,
                            int64_t expiresAt) {
    auto lock = m_db.lock();
    m_db.prepare("DELETE FROM verification_codes WHERE userName = ? AND usedFor = ?")
        .bindAll(userName, usedFor)
        .run();
    m_db.prepare(
            "INSERT INTO verification_codes (userName, usedFor, code, expiresAt) VALUES (?,?,?,?)")
        .bindAll(userName, usedFor, code, expiresAt)
        .run();
}

// Returns the newest code for the user across all purposes, without checking expiry.
std::optional<std::string> AccountStore::lastCode(std::string_view userName) {
    auto lock = m_db.lock();
    auto stmt = m_db.prepare(
        "SELECT code FROM verification_codes WHERE userName = ? ORDER BY id DESC LIMIT 1");
    stmt.bindAll(userName);
    return stmt.step() ? std::optional<std::string>(stmt.text(0)) : std::nullopt;
}

// A code is still valid at the second it expires, because expiresAt 1000 matches now 1000. Only
// the first matching row is compared, in constant time. A matched code is deleted, so it works
// once.
bool AccountStore::consumeCode(std::string_view userName, int usedFor, std::string_view code,
                               int64_t now) {
    auto lock = m_db.lock();
    auto stmt = m_db.prepare("SELECT id, code FROM verification_codes WHERE userName = ? AND "
                             "usedFor = ? AND expiresAt >= ?");
    stmt.bindAll(userName, usedFor, now);
    if (!stmt.step() || !equalsConstantTime(stmt.text(1), code)) {
        return false;
    }
    m_db.prepare("DELETE FROM verification_codes WHERE id = ?").bindAll(stmt.integer(0)).run();
    return true;
}

} // namespace zsvc
