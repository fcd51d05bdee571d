#pragma once

#include "tunnel_client.h"

#include <chrono>
#include <cstdint>
#include <functional>

// Bytes per second that `streams` parallel connections along path receive from the byte
// source over a window of wall time.
double measureThroughput(const BenchPath& path, uint16_t sourcePort, int streams,
                         std::chrono::milliseconds window);

struct LatencyFigures {
    double p50Ms = 0, p99Ms = 0;
};

// From the start of the TCP connect to the first answer byte, over fresh connections.
LatencyFigures measureFirstByte(const BenchPath& path, uint16_t sourcePort, int connections);

struct MemoryFigures {
    int64_t beforeBytes = 0, afterBytes = 0;
    int connections = 0;
    double bytesPerConnection() const { return double(afterBytes - beforeBytes) / connections; }
};

// Reads residentBytes before and after opening `connections` idle connections along path,
// each of which has carried one byte end to end.
MemoryFigures measureIdleMemory(const BenchPath& path, uint16_t sourcePort, int connections,
                                const std::function<int64_t()>& residentBytes);
