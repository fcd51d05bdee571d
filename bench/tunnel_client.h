#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// A blocking TCP client of a loopback port. Every failure, a five-second silence included,
// throws std::runtime_error.
class BenchSocket {
public:
    explicit BenchSocket(uint16_t port);
    ~BenchSocket();
    BenchSocket(BenchSocket&& other) noexcept;
    BenchSocket& operator=(BenchSocket&& other) noexcept;
    BenchSocket(const BenchSocket&) = delete;
    BenchSocket& operator=(const BenchSocket&) = delete;

    // Asks this SOCKS5 proxy, without authentication, for a stream to 127.0.0.1:port.
    void socks5Connect(uint16_t port);
    // Asks the byte source for count bytes.
    void requestBytes(uint64_t count);
    // Returns 0 when the peer has closed.
    std::size_t readSome(std::span<uint8_t> buffer);
    void readExactly(std::span<uint8_t> buffer);

private:
    void writeAll(std::span<const uint8_t> bytes);

    int fd_ = -1;
};

// Where a benchmark's streams go: straight to the byte source, or through a SOCKS5 proxy.
struct BenchPath {
    std::string name;
    std::optional<uint16_t> socksPort;
};

// A connection to the byte source on sourcePort along path, ready for requestBytes.
BenchSocket openStream(const BenchPath& path, uint16_t sourcePort);
