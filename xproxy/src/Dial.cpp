/*
 * Opens an outgoing TCP connection to a destination. It connects directly when the host parses as
 * an IP address and goes through the resolver when it is a name.
 */
#include "Dial.h"

namespace xproxy {

// Failures come back as the returned error code rather than as an exception, because every await
// uses redirect_error.
asio::awaitable<std::error_code> connectTo(asio::ip::tcp::socket& socket, proto::Destination dst) {
    std::error_code ec;
    // make_address succeeds only for IPv4 and IPv6 literals; any other host leaves an error in ec.
    const auto address = asio::ip::make_address(dst.host, ec);
    if (!ec) {
        co_await socket.async_connect({address, dst.port},
                                      asio::redirect_error(asio::use_awaitable, ec));
        co_return ec;
    }
    // The parse error must be cleared, or the code returned after resolving would still report it.
    ec = {};
    asio::ip::tcp::resolver resolver(socket.get_executor());
    // The port goes to the resolver as a numeric service string.
    const auto endpoints = co_await resolver.async_resolve(
        dst.host, std::to_string(dst.port), asio::redirect_error(asio::use_awaitable, ec));
    // The range form of async_connect tries the resolved endpoints in turn until one connects.
    if (!ec)
        co_await asio::async_connect(socket, endpoints,
                                     asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

} // namespace xproxy
