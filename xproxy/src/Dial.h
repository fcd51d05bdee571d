#pragma once

#include "Protocol.h"

#include <asio.hpp>

namespace xproxy {

// Connects socket to dst. An address literal is connected to at once; only names go through
// the resolver, which runs on a thread of its own and costs a thread hop per connection.
asio::awaitable<std::error_code> connectTo(asio::ip::tcp::socket& socket, proto::Destination dst);

} // namespace xproxy
