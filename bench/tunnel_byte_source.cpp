/*
 * Runs the byte source's server. The constructor binds a loopback acceptor to a free port, spawns
 * the accept loop and runs the io_context on its own thread. Each accepted socket, with Nagle's
 * delay off, gets its own serve coroutine: it reads the 8-byte count, writes that many 'z' bytes
 * in chunks of at most 64 KiB, then reads and discards until an error or close. The destructor
 * stops the context and joins the thread.
 */
#include "tunnel_byte_source.h"

#include <array>
#include <vector>

using asio::ip::tcp;

namespace {

// Big-endian: each byte shifts the earlier ones up by 8 bits, so 00 00 00 00 00 00 01 00 gives
// 256.
uint64_t decodeCount(const std::array<uint8_t, 8>& bytes) {
    uint64_t count = 0;
    for (const auto byte : bytes)
        count = (count << 8) | byte;
    return count;
}

asio::awaitable<void> serve(tcp::socket socket) {
    static const std::vector<uint8_t> chunk(64 * 1024, 'z');
    const auto onError = [](std::error_code& ec) {
        return asio::redirect_error(asio::use_awaitable, ec);
    };
    std::error_code ec;
    std::array<uint8_t, 8> request{};
    co_await asio::async_read(socket, asio::buffer(request), onError(ec));
    // A failed read leaves remaining at 0, so nothing is written. With kEndless (UINT64_MAX) the
    // loop in practice runs until a write fails.
    for (auto remaining = ec ? 0 : decodeCount(request); !ec && remaining > 0;) {
        const auto size = std::min<uint64_t>(remaining, chunk.size());
        co_await asio::async_write(socket, asio::buffer(chunk.data(), size), onError(ec));
        remaining -= size;
    }
    std::array<uint8_t, 64> ignored{};
    // Holds the connection open and idle until the peer closes it or the read fails.
    while (!ec)
        co_await socket.async_read_some(asio::buffer(ignored), onError(ec));
}

} // namespace

ByteSource::ByteSource()
    : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
      port_(acceptor_.local_endpoint().port()) {
    asio::co_spawn(io_, acceptLoop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

ByteSource::~ByteSource() {
    io_.stop();
    thread_.join();
}

asio::awaitable<void> ByteSource::acceptLoop() {
    for (;;) {
        std::error_code ec;
        auto socket =
            co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // An aborted accept means the context is shutting down, so the loop ends. Any other accept
        // error is skipped and the loop accepts again.
        if (ec == asio::error::operation_aborted)
            co_return;
        if (ec)
            continue;
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
}
