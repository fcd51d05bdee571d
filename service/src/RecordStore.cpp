/*
 * SQL storage for two tables. records is an append-only log of JSON texts tagged by Kind and an
 * optional account, and orders holds each order with its payment state. Each method holds the
 * database lock across the whole prepare, bind and step sequence, so the lastInsertId and changes
 * reads see that call's own statement.
 */
#include "RecordStore.h"

namespace zsvc {

namespace {

// Column indexes follow kOrderSelect's column list, and the two must change together.
Order readOrder(const Statement& row) {
    Order o;
    o.orderNo = row.integer(0);
    o.accountId = row.integer(1);
    o.payId = row.integer(2);
    o.merchantId = row.integer(3);
    o.payTypeId = row.integer(4);
    o.state = static_cast<int>(row.integer(5));
    o.createdAt = row.integer(6);
    return o;
}

constexpr std::string_view kOrderSelect =
    "SELECT orderNo, accountId, payId, merchantId, payTypeId, state, createdAt FROM orders ";

} // namespace

// Creates both tables only when absent. orders.orderNo is a plain INTEGER PRIMARY KEY, so
// createOrder chooses each number itself.
RecordStore::RecordStore(Database& db) : m_db(db) {
    m_db.exec(R"(
        CREATE TABLE IF NOT EXISTS records (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            kind INTEGER NOT NULL,
            accountId INTEGER,
            body TEXT NOT NULL,
            createdAt INTEGER NOT NULL DEFAULT (strftime('%s','now')));
        CREATE TABLE IF NOT EXISTS orders (
            orderNo INTEGER PRIMARY KEY,
            accountId INTEGER NOT NULL REFERENCES accounts(id),
            payId INTEGER NOT NULL,
            merchantId INTEGER NOT NULL,
            payTypeId INTEGER NOT NULL,
            state INTEGER NOT NULL,
            createdAt INTEGER NOT NULL,
            settledAt INTEGER);
    )");
}

// Kind is stored as its enum index, Ping 0 through Telemetry 3, so reordering Kind changes what
// stored rows mean.
void RecordStore::add(Kind kind, std::optional<int64_t> accountId, std::string_view body) {
    auto lock = m_db.lock();
    m_db.prepare("INSERT INTO records (kind, accountId, body) VALUES (?,?,?)")
        .bindAll(static_cast<int>(kind), accountId, body)
        .run();
}

// Rows come newest first by id, not by createdAt, and limit caps how many are returned.
std::vector<std::string> RecordStore::latest(Kind kind, int limit) {
    auto lock = m_db.lock();
    auto stmt = m_db.prepare("SELECT body FROM records WHERE kind = ? ORDER BY id DESC LIMIT ?");
    stmt.bindAll(static_cast<int>(kind), limit);
    std::vector<std::string> out;
    while (stmt.step()) {
        out.push_back(stmt.text(0));
    }
    return out;
}

// The next number is one past the highest existing one, so an empty table's first order gets
// 202400000001. It is computed inside the INSERT while the lock is held.
int64_t RecordStore::createOrder(const Order& order) {
    auto lock = m_db.lock();
    m_db.prepare("INSERT INTO orders (orderNo, accountId, payId, merchantId, payTypeId, state, "
                 "createdAt) VALUES ((SELECT COALESCE(MAX(orderNo), 202400000000) + 1 FROM "
                 "orders), ?, ?, ?, ?, ?, ?)")
        .bindAll(order.accountId, order.payId, order.merchantId, order.payTypeId,
                 static_cast<int>(OrderState::Waiting), order.createdAt)
        .run();
    // Because orderNo is the integer primary key, the last insert id is that order number.
    return m_db.lastInsertId();
}

std::optional<Order> RecordStore::order(int64_t orderNo) {
    auto lock = m_db.lock();
    auto stmt = m_db.prepare(std::string(kOrderSelect) + "WHERE orderNo = ?");
    stmt.bindAll(orderNo);
    return stmt.step() ? std::optional<Order>(readOrder(stmt)) : std::nullopt;
}

// The state = Waiting condition makes settling one-shot. A second call, or one for an unknown
// order, changes no rows and returns false.
bool RecordStore::settleOrder(int64_t orderNo, OrderState state) {
    auto lock = m_db.lock();
    m_db.prepare("UPDATE orders SET state = ?, settledAt = strftime('%s','now') "
                 "WHERE orderNo = ? AND state = ?")
        .bindAll(static_cast<int>(state), orderNo, static_cast<int>(OrderState::Waiting))
        .run();
    return m_db.changes() > 0;
}

// Only Paid orders are returned, highest orderNo first.
std::vector<Order> RecordStore::paidOrders(int64_t accountId) {
    auto lock = m_db.lock();
    auto stmt = m_db.prepare(std::string(kOrderSelect) +
                             "WHERE accountId = ? AND state = ? ORDER BY orderNo DESC");
    stmt.bindAll(accountId, static_cast<int>(OrderState::Paid));
    std::vector<Order> out;
    while (stmt.step()) {
        out.push_back(readOrder(stmt));
    }
    return out;
}

} // namespace zsvc
