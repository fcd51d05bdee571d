/*
 * Implements the three tunnel measurements on BenchSocket streams. Throughput opens the streams
 * first, then one jthread per stream drains endless data until a shared deadline; the byte total
 * is divided by the elapsed time. First-byte latency times opening a stream and receiving one
 * byte, over fresh connections after 50 unrecorded warm-ups, and reports p50 and p99. Idle memory
 * reads resident size before and after opening many warm streams, all of which stay open.
 */
#include "tunnel_measurements.h"

#include "tunnel_byte_source.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Opens a stream and waits for one byte through it, so every hop of the path is set up.
BenchSocket openWarmStream(const BenchPath& path, uint16_t sourcePort) {
    auto socket = openStream(path, sourcePort);
    socket.requestBytes(1);
    std::array<uint8_t, 1> byte{};
    socket.readExactly(byte);
    return socket;
}

// readSome blocks, so the last read can end after the deadline; the window marks when reading
// stops, not an exact duration.
uint64_t drainUntil(BenchSocket& socket, Clock::time_point deadline) {
    socket.requestBytes(ByteSource::kEndless);
    std::vector<uint8_t> buffer(256 * 1024);
    uint64_t received = 0;
    while (Clock::now() < deadline) {
        const auto n = socket.readSome(buffer);
        if (n == 0)
            throw std::runtime_error("stream ended during the transfer");
        received += n;
    }
    return received;
}

double percentile(const std::vector<double>& sorted, double fraction) {
    const auto rank = std::ceil(fraction * double(sorted.size()));
    return sorted[std::size_t(std::max(rank, 1.0)) - 1];
}

// Settles queued frames and window grants before memory is read.
void letTheEngineSettle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

} // namespace

double measureThroughput(const BenchPath& path, uint16_t sourcePort, int streams,
                         std::chrono::milliseconds window) {
    std::vector<BenchSocket> sockets;
    for (int i = 0; i < streams; ++i)
        sockets.push_back(openStream(path, sourcePort));

    std::atomic<uint64_t> total{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto start = Clock::now();
    {
        std::vector<std::jthread> readers;
        for (auto& socket : sockets)
            readers.emplace_back([&, deadline = start + window] {
                try {
                    total += drainUntil(socket, deadline);
                } catch (...) {
                    std::lock_guard lock(failureMutex);
                    // Only the last failure is kept, but any one failure makes the whole call
                    // throw.
                    failure = std::current_exception();
                }
            });
    }
    // Measured after the joins, so it includes reads that ran past the deadline.
    const auto seconds = millisecondsSince(start) / 1000;
    if (failure)
        std::rethrow_exception(failure);
    // For example, 4e9 bytes over 2.0 s gives 2e9 bytes per second.
    return double(total) / seconds;
}

LatencyFigures measureFirstByte(const BenchPath& path, uint16_t sourcePort, int connections) {
    constexpr int kWarmUp = 50;
    std::vector<double> samples;
    samples.reserve(std::size_t(connections));
    for (int i = 0; i < kWarmUp + connections; ++i) {
        const auto start = Clock::now();
        // The returned socket closes at the end of this statement. Each sample covers connect, any
        // SOCKS handshake, the request and the one byte back.
        openWarmStream(path, sourcePort);
        if (i >= kWarmUp)
            samples.push_back(millisecondsSince(start));
    }
    std::sort(samples.begin(), samples.end());
    return {percentile(samples, 0.50), percentile(samples, 0.99)};
}

MemoryFigures measureIdleMemory(const BenchPath& path, uint16_t sourcePort, int connections,
                                const std::function<int64_t()>& residentBytes) {
    // A few connections stay open through the measurement, so one-time set-up costs are in the
    // baseline and no freed memory is there for the measured ones to reuse.
    std::vector<BenchSocket> warm;
    for (int i = 0; i < 10; ++i)
        warm.push_back(openWarmStream(path, sourcePort));
    letTheEngineSettle();
    // The connection count is kept so the per-connection figure can be derived later.
    MemoryFigures figures{residentBytes(), 0, connections};

    std::vector<BenchSocket> idle;
    idle.reserve(std::size_t(connections));
    // Every idle stream is held until the function returns, so all of them are open when the after
    // reading is taken.
    for (int i = 0; i < connections; ++i)
        idle.push_back(openWarmStream(path, sourcePort));
    letTheEngineSettle();
    figures.afterBytes = residentBytes();
    return figures;
}
