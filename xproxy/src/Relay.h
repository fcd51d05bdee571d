#pragma once

#include <asio.hpp>

namespace xproxy {

// Copies both directions between two sockets until either side ends, then closes both.
void relay(asio::ip::tcp::socket a, asio::ip::tcp::socket b);

} // namespace xproxy
