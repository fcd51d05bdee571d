#pragma once

#include "DestinationLog.h"
#include "NodeLink.h"
#include "Rules.h"

namespace xproxy {

using LinkSource = std::function<std::shared_ptr<NodeLink>()>;

// What a local client connection needs to be routed: rules, the node link and the log.
struct RouteContext {
    std::shared_ptr<const Router> router;
    LinkSource currentLink;
    DestinationLog* log = nullptr;
    std::chrono::milliseconds connectTimeout{5000};
};

// SOCKS5 (CONNECT, UDP ASSOCIATE) and HTTP CONNECT listeners on 127.0.0.1.
class LocalProxy {
public:
    // Throws std::system_error when a port cannot be bound.
    LocalProxy(const asio::any_io_executor& ex, uint16_t socksPort, uint16_t httpPort,
               RouteContext context);
    ~LocalProxy();

    uint16_t socksPort() const { return socks_.local_endpoint().port(); }
    uint16_t httpPort() const { return http_.local_endpoint().port(); }

private:
    asio::awaitable<void> acceptLoop(asio::ip::tcp::acceptor& acceptor, bool socks);

    asio::ip::tcp::acceptor socks_, http_;
    std::shared_ptr<RouteContext> context_;
};

} // namespace xproxy
