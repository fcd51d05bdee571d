#pragma once

#include <asio.hpp>
#include <cstdint>
#include <thread>

// A loopback TCP server on its own thread. Each client sends an 8-byte big-endian count and
// gets that many bytes (kEndless: until it goes); the connection then stays open, idle, until
// the client closes it.
class ByteSource {
public:
    static constexpr uint64_t kEndless = UINT64_MAX;

    ByteSource();
    ~ByteSource();
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    uint16_t port() const { return port_; }

private:
    asio::awaitable<void> acceptLoop();

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    uint16_t port_;
    std::thread thread_;
};
