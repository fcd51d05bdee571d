#pragma once

#include "RecordStore.h"
#include "ServiceContext.h"

#include <cstdint>

namespace zsvc {

// Settles a waiting order; a paid one extends the buyer's membership by the
// plan's validDay (from now, or from the current end when still running).
bool settleOrder(const ServiceContext& ctx, int64_t orderNo, OrderState state);

} // namespace zsvc
