/*
 * Persists devices and sign-in tokens in two tables on the shared Database. Each method takes the
 * database lock before its statements run. Tokens are random hex strings returned to the caller
 * once; only their SHA-256 hex digest is stored and looked up. Expiry sets expiresAt to 0 instead
 * of deleting the row, and a device counts as online while any of its tokens is unexpired.
 */
#include "SessionStore.h"

#include "Crypto.h"

namespace zsvc {

namespace {

// 32 random bytes, returned as 64 hex characters.
constexpr std::size_t kTokenBytes = 32;

std::string tokenDigest(std::string_view token) {
    return toHex(sha256(token));
}

Device readDevice(const Statement& row) {
    Device d;
    d.id = row.integer(0);
    d.accountId = row.integer(1);
    d.macId = row.text(2);
    d.devName = row.text(3);
    d.ostype = row.integer(4);
    d.appVer = row.text(5);
    d.isonline = static_cast<int>(row.integer(6));
    return d;
}

// Column order matches the indexes in readDevice. The seventh column is 1 when the device has a
// token unexpired by the database's own clock, otherwise 0.
constexpr std::string_view kDeviceColumns =
    "SELECT id, accountId, macId, devName, ostype, appVer, "
    "EXISTS (SELECT 1 FROM tokens t WHERE t.deviceId = devices.id AND t.expiresAt > "
    "strftime('%s','now')) FROM devices ";

} // namespace

SessionStore::SessionStore(Database& db) : m_db(db) {
    // UNIQUE (accountId, macId) is what the upsert in bind relies on, and ON DELETE CASCADE ties
    // each token to its device row.
    m_db.exec(R"(
        CREATE TABLE IF NOT EXISTS devices (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            accountId INTEGER NOT NULL REFERENCES accounts(id),
            macId TEXT NOT NULL,
            devName TEXT NOT NULL DEFAULT '',
            ostype INTEGER NOT NULL DEFAULT 0,
            appVer TEXT NOT NULL DEFAULT '',
            UNIQUE (accountId, macId));
        CREATE TABLE IF NOT EXISTS tokens (
            digest TEXT PRIMARY KEY,
            accountId INTEGER NOT NULL REFERENCES accounts(id),
            deviceId INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
            expiresAt INTEGER NOT NULL);
    )");
}

std::vector<Device> SessionStore::devices(int64_t accountId) {
    auto lock = m_db.lock();
    auto stmt = m_db.prepare(std::string(kDeviceColumns) + "WHERE accountId = ? ORDER BY id");
    stmt.bindAll(accountId);
    std::vector<Device> out;
    while (stmt.step()) {
        out.push_back(readDevice(stmt));
    }
    return out;
}

std::optional<Device> SessionStore::device(int64_t accountId, std::string_view macId) {
    auto lock = m_db.lock();
    auto stmt = m_db.prepare(std::string(kDeviceColumns) + "WHERE accountId = ? AND macId = ?");
    stmt.bindAll(accountId, macId);
    return stmt.step() ? std::optional<Device>(readDevice(stmt)) : std::nullopt;
}

// Binding a macId the account already has keeps the device id and only refreshes the name, OS type
// and app version.
Device SessionStore::bind(const Device& device) {
    auto lock = m_db.lock();
    m_db.prepare("INSERT INTO devices (accountId, macId, devName, ostype, appVer) "
                 "VALUES (?,?,?,?,?) ON CONFLICT (accountId, macId) DO UPDATE SET "
                 "devName = excluded.devName, ostype = excluded.ostype, appVer = excluded.appVer")
        .bindAll(device.accountId, device.macId, device.devName, device.ostype, device.appVer)
        .run();
    return *this->device(device.accountId, device.macId);
}

// accountId in the WHERE clause stops one account from deleting another's device; the result says
// whether a row was removed.
bool SessionStore::remove(int64_t accountId, int64_t deviceId) {
    auto lock = m_db.lock();
    m_db.prepare("DELETE FROM devices WHERE id = ? AND accountId = ?")
        .bindAll(deviceId, accountId)
        .run();
    return m_db.changes() > 0;
}

std::string SessionStore::issueToken(int64_t accountId, int64_t deviceId, int64_t expiresAt) {
    // Generated before the lock is taken, since it needs no database access.
    const std::string token = toHex(randomBytes(kTokenBytes));
    auto lock = m_db.lock();
    m_db.prepare("INSERT INTO tokens (digest, accountId, deviceId, expiresAt) VALUES (?,?,?,?)")
        .bindAll(tokenDigest(token), accountId, deviceId, expiresAt)
        .run();
    return token;
}

std::optional<TokenOwner> SessionStore::resolve(std::string_view token, int64_t now) {
    // An empty token, as when the header is absent, is refused without a query.
    if (token.empty()) {
        return std::nullopt;
    }
    auto lock = m_db.lock();
    auto stmt =
        m_db.prepare("SELECT accountId, deviceId FROM tokens WHERE digest = ? AND expiresAt > ?");
    stmt.bindAll(tokenDigest(token), now);
    if (!stmt.step()) {
        return std::nullopt;
    }
    return TokenOwner{stmt.integer(0), stmt.integer(1)};
}

// True when a row with that digest was updated, even if it had already expired.
bool SessionStore::expireToken(std::string_view token) {
    auto lock = m_db.lock();
    m_db.prepare("UPDATE tokens SET expiresAt = 0 WHERE digest = ?")
        .bindAll(tokenDigest(token))
        .run();
    return m_db.changes() > 0;
}

// Returns how many of the account's tokens were updated, already expired ones included.
int SessionStore::expireTokensOf(int64_t accountId) {
    auto lock = m_db.lock();
    m_db.prepare("UPDATE tokens SET expiresAt = 0 WHERE accountId = ?").bindAll(accountId).run();
    return m_db.changes();
}

} // namespace zsvc
