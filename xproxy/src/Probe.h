#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace xproxy {

constexpr std::size_t kProbeSize = 8;

std::array<uint8_t, kProbeSize> probeMessage(uint32_t token);
// Scans received bytes for the echo of token, consuming what it has looked at.
bool consumeEcho(std::vector<uint8_t>& received, uint32_t token);

struct ProbeOptions {
    int samples = 3;
    std::chrono::milliseconds probeTimeout{600};
    std::chrono::milliseconds connectTimeout{1000};
    std::chrono::milliseconds pause{60};
};

// Probes every "host:port" concurrently; the median RTT in ms of each, nothing when unreachable.
std::vector<std::optional<int>> probeAll(const std::vector<std::string>& addresses,
                                         const ProbeOptions& options = {});

// The doping exchange: input [{"nodeId":..,"addr":"host:port"},..] to [{"nodeId":..,"mill":..}].
// "mill" is 0 for a node that did not answer, which the client reads as "not measured".
std::string dopingReply(std::string_view requestJson);

} // namespace xproxy
