#pragma once

#include "LocalProxy.h"

namespace xproxy {

// One SOCKS5 UDP ASSOCIATE: datagrams of one local client, routed direct or through the
// node's datagram port, answers wrapped back in SOCKS5 form.
class UdpAssociation : public std::enable_shared_from_this<UdpAssociation> {
public:
    UdpAssociation(const asio::any_io_executor& ex, std::shared_ptr<RouteContext> context);

    uint16_t port() const { return client_.local_endpoint().port(); }
    void start();
    void close();

private:
    asio::awaitable<void> fromClient();
    asio::awaitable<void> fromNode();
    asio::awaitable<void> fromDirect();
    asio::awaitable<void> sendDirect(proto::Destination dst, proto::Bytes payload);
    asio::awaitable<void> sendToNode(std::shared_ptr<NodeLink> link, proto::Destination dst,
                                     proto::Bytes payload);
    void answerClient(const proto::Destination& source, std::span<const uint8_t> payload);

    std::shared_ptr<RouteContext> context_;
    asio::ip::udp::socket client_, node_, direct_;
    asio::ip::udp::endpoint clientEndpoint_;
    bool nodeConnected_ = false;
};

} // namespace xproxy
