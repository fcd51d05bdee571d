#pragma once

#include "Database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zsvc {

struct Order {
    int64_t orderNo = 0;
    int64_t accountId = 0;
    int64_t payId = 0;
    int64_t merchantId = 0;
    int64_t payTypeId = 0;
    int state = 0;
    int64_t createdAt = 0;
};

enum class OrderState { Waiting = 1, Paid = 2, Failed = 3 };

// Records that clients send in and that support reads back: latency reports,
// orders, uploaded files, log announcements and telemetry.
class RecordStore {
public:
    enum class Kind { Ping, ClientLog, Upload, Telemetry };

    explicit RecordStore(Database& db);

    void add(Kind kind, std::optional<int64_t> accountId, std::string_view body);
    // Newest first, as stored JSON texts.
    std::vector<std::string> latest(Kind kind, int limit);

    int64_t createOrder(const Order& order);
    std::optional<Order> order(int64_t orderNo);
    // Moves a waiting order on; false when it is unknown or already settled.
    bool settleOrder(int64_t orderNo, OrderState state);
    std::vector<Order> paidOrders(int64_t accountId);

private:
    Database& m_db;
};

} // namespace zsvc
