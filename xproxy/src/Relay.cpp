/*
 * Joins two TCP sockets by running two coroutines, one per direction, on the first socket's
 * executor. Both share one heap Pair that keeps the sockets alive until the last coroutine ends.
 */
#include "Relay.h"

#include <array>
#include <memory>

namespace xproxy {

namespace {

struct Pair {
    asio::ip::tcp::socket a, b;
    void close() {
        std::error_code ignored;
        a.close(ignored);
        b.close(ignored);
    }
};

asio::awaitable<void> copy(std::shared_ptr<Pair> pair, asio::ip::tcp::socket& from,
                           asio::ip::tcp::socket& to) {
    std::array<uint8_t, 16 * 1024> buffer{};
    for (;;) {
        std::error_code ec;
        const auto n = co_await from.async_read_some(asio::buffer(buffer),
                                                     asio::redirect_error(asio::use_awaitable, ec));
        // The write starts only after a read succeeds. An error from either the read or the write,
        // including end of input, ends this direction.
        if (!ec)
            co_await asio::async_write(to, asio::buffer(buffer.data(), n),
                                       asio::redirect_error(asio::use_awaitable, ec));
        // Closing both sockets makes the other direction's pending operation fail, so it ends too.
        if (ec)
            co_return pair->close();
    }
}

} // namespace

void relay(asio::ip::tcp::socket a, asio::ip::tcp::socket b) {
    auto ex = a.get_executor();
    auto pair = std::make_shared<Pair>(Pair{std::move(a), std::move(b)});
    asio::co_spawn(ex, copy(pair, pair->a, pair->b), asio::detached);
    asio::co_spawn(ex, copy(pair, pair->b, pair->a), asio::detached);
}

} // namespace xproxy
