/*
 * Relays one SOCKS5 UDP association. fromClient reads the client's datagrams and sends each one
 * direct, or to the node's datagram port when the router says to tunnel it. fromDirect and
 * fromNode carry answers back through answerClient, which adds the SOCKS5 header. Each coroutine
 * holds shared_from_this, so the object must be owned by a shared_ptr before start() and lives
 * until close() ends all loops. The node socket and its reader are set up only when the first
 * datagram is tunnelled.
 */
#include "UdpAssociation.h"

#include "ProxyRequest.h"

namespace xproxy {

using namespace proto;
using asio::ip::udp;

namespace {
constexpr std::size_t kMaxDatagram = 65535;
}

// The client socket listens on a loopback ephemeral port, which port() reports. The direct socket
// is bound to any IPv4 port, and the node socket stays unopened until first use.
UdpAssociation::UdpAssociation(const asio::any_io_executor& ex,
                               std::shared_ptr<RouteContext> context)
    : context_(std::move(context)), client_(ex, udp::endpoint(asio::ip::address_v4::loopback(), 0)),
      node_(ex), direct_(ex, udp::endpoint(udp::v4(), 0)) {}

void UdpAssociation::start() {
    asio::co_spawn(client_.get_executor(), fromClient(), asio::detached);
    asio::co_spawn(client_.get_executor(), fromDirect(), asio::detached);
}

// Closing makes every pending receive finish, and the loops end on seeing their socket closed.
void UdpAssociation::close() {
    std::error_code ignored;
    client_.close(ignored);
    node_.close(ignored);
    direct_.close(ignored);
}

asio::awaitable<void> UdpAssociation::fromClient() {
    auto self = shared_from_this();
    Bytes buffer(kMaxDatagram);
    for (;;) {
        udp::endpoint sender;
        std::error_code ec;
        const auto n = co_await client_.async_receive_from(
            asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, ec));
        // operation_aborted or a closed socket means close() ran, so the loop ends and releases
        // its hold on the object.
        if (ec == asio::error::operation_aborted || !client_.is_open())
            co_return;
        // The association belongs to the first local sender; others are not ours to relay.
        if (ec || (clientEndpoint_ != udp::endpoint() && sender != clientEndpoint_))
            continue;
        // The first sender becomes the fixed reply address; later datagrams from other endpoints
        // are skipped above.
        clientEndpoint_ = sender;
        const auto datagram = parseSocksDatagram(std::span(buffer.data(), n));
        if (datagram.status != ParseStatus::Done)
            continue;
        const auto& dst = datagram.value.destination;
        // The payload is copied because the span points into buffer, which the next receive
        // overwrites.
        Bytes payload(datagram.value.payload.begin(), datagram.value.payload.end());
        context_->log->record(dst.toString());
        // A tunnelled destination with no current link falls back to being sent direct.
        auto link = context_->router->shouldTunnel(dst.host) ? context_->currentLink() : nullptr;
        if (link)
            co_await sendToNode(std::move(link), dst, std::move(payload));
        else
            co_await sendDirect(dst, std::move(payload));
    }
}

asio::awaitable<void> UdpAssociation::sendDirect(Destination dst, Bytes payload) {
    udp::resolver resolver(client_.get_executor());
    std::error_code ec;
    const auto results =
        co_await resolver.async_resolve(udp::v4(), dst.host, std::to_string(dst.port),
                                        asio::redirect_error(asio::use_awaitable, ec));
    // Only IPv4 results are asked for; a failed lookup or send drops the datagram without telling
    // the client.
    if (!ec && !results.empty())
        direct_.send_to(asio::buffer(payload), results.begin()->endpoint(), 0, ec);
}

asio::awaitable<void> UdpAssociation::sendToNode(std::shared_ptr<NodeLink> link, Destination dst,
                                                 Bytes payload) {
    const auto& cfg = link->config();
    // Without a node datagram port or an open link the datagram is dropped.
    if (cfg.udpPort == 0 || !link->isOpen())
        co_return;
    std::error_code ec;
    if (!nodeConnected_) {
        udp::resolver resolver(client_.get_executor());
        const auto results = co_await resolver.async_resolve(
            cfg.host, std::to_string(cfg.udpPort), asio::redirect_error(asio::use_awaitable, ec));
        if (ec || results.empty())
            co_return;
        const auto endpoint = results.begin()->endpoint();
        node_.open(endpoint.protocol(), ec);
        // A connected UDP socket receives only from the node's endpoint, so fromNode needs no
        // sender check.
        node_.connect(endpoint, ec);
        if (ec)
            co_return;
        nodeConnected_ = true;
        asio::co_spawn(client_.get_executor(), fromNode(), asio::detached);
    }
    // To the node a datagram is the link's token, the address in node-protocol form (length, host,
    // port), then the payload.
    Bytes datagram = link->udpToken();
    appendAddress(datagram, dst);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    node_.send(asio::buffer(datagram), 0, ec);
}

asio::awaitable<void> UdpAssociation::fromNode() {
    auto self = shared_from_this();
    Bytes buffer(kMaxDatagram);
    for (;;) {
        std::error_code ec;
        const auto n = co_await node_.async_receive(asio::buffer(buffer),
                                                    asio::redirect_error(asio::use_awaitable, ec));
        if (!node_.is_open() || ec == asio::error::operation_aborted)
            co_return;
        if (ec)
            continue;
        // Node replies carry the source address in node-protocol form before the payload.
        // decodeAddress returns the bytes it used, so the payload starts right after them; replies
        // it cannot decode are dropped.
        const auto address = decodeAddress(std::span(buffer.data(), n));
        if (address)
            answerClient(address->first,
                         std::span(buffer.data() + address->second, n - address->second));
    }
}

asio::awaitable<void> UdpAssociation::fromDirect() {
    auto self = shared_from_this();
    Bytes buffer(kMaxDatagram);
    for (;;) {
        udp::endpoint sender;
        std::error_code ec;
        const auto n = co_await direct_.async_receive_from(
            asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, ec));
        if (!direct_.is_open() || ec == asio::error::operation_aborted)
            co_return;
        // A direct reply's source is the sender's own address and port.
        if (!ec)
            answerClient({sender.address().to_string(), sender.port()},
                         std::span(buffer.data(), n));
    }
}

void UdpAssociation::answerClient(const Destination& source, std::span<const uint8_t> payload) {
    // With no client datagram seen yet there is nowhere to answer, so the reply is dropped.
    if (clientEndpoint_ == udp::endpoint())
        return;
    // RSV, RSV and FRAG are zero, followed by the source address in SOCKS form and the payload.
    Bytes datagram{0, 0, 0};
    appendSocksAddress(datagram, source);
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    std::error_code ignored;
    client_.send_to(asio::buffer(datagram), clientEndpoint_, 0, ignored);
}

} // namespace xproxy
