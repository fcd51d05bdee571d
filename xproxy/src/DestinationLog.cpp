/*
 * Collects destination strings under a mutex, each distinct one once and in first-seen order, and
 * hands them over as one joined string. take() then empties the log so the next round starts
 * fresh.
 */
#include "DestinationLog.h"

namespace xproxy {

// The set rejects duplicates, and the vector keeps arrival order for take().
void DestinationLog::record(const std::string& destination) {
    std::lock_guard lock(mutex_);
    if (seen_.insert(destination).second)
        order_.push_back(destination);
}

// Joins with '|' and clears both containers; recording a, b, a gives "a|b", and a second take()
// with nothing new gives an empty string.
std::string DestinationLog::take() {
    std::lock_guard lock(mutex_);
    std::string joined;
    for (const auto& destination : order_)
        joined += (joined.empty() ? "" : "|") + destination;
    seen_.clear();
    order_.clear();
    return joined;
}

} // namespace xproxy
