#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace xproxy {

// Destinations opened since the last take(), each once, in first-seen order. Thread-safe.
class DestinationLog {
public:
    void record(const std::string& destination);
    std::string take();

private:
    std::mutex mutex_;
    std::set<std::string> seen_;
    std::vector<std::string> order_;
};

} // namespace xproxy
