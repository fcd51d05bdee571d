/*
 * Runs the local SOCKS5 and HTTP CONNECT listeners on loopback. Each accepted client gets a
 * detached coroutine that reads and parses its request, then hands the destination to route. route
 * either passes the client to the node link's stream or connects directly and relays, depending on
 * the router. A SOCKS UDP ASSOCIATE instead starts a UdpAssociation that lasts as long as the
 * client's TCP connection. All coroutines share one RouteContext, so they can outlive the
 * LocalProxy that started them.
 */
#include "LocalProxy.h"

#include "Dial.h"
#include "ProxyRequest.h"
#include "Relay.h"
#include "UdpAssociation.h"
#include "Watchdog.h"

namespace xproxy {

using namespace proto;
using asio::ip::tcp;

namespace {

// SOCKS5 method replies: 0xFF means no acceptable method, 0 means no authentication.
const Bytes kSocksNoAcceptableMethod{5, 0xFF};
const Bytes kSocksNoAuth{5, 0};

// A SOCKS5 reply is the version, the status, a reserved zero and then the bound address in SOCKS
// form.
Bytes socksReply(uint8_t status, const Destination& bound) {
    Bytes reply{5, status, 0};
    appendSocksAddress(reply, bound);
    return reply;
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Reply codes from SOCKS5: succeeded, general failure and connection refused.
constexpr uint8_t kSocksSucceeded = 0, kSocksFailure = 1, kSocksRefused = 5;
const Destination kUnbound{"0.0.0.0", 0};

// Reads into buffer until parse() finishes; Invalid or a closed socket end as Invalid.
template <typename Parse>
asio::awaitable<std::invoke_result_t<Parse, std::span<const uint8_t>>>
readParsed(tcp::socket& socket, Bytes& buffer, Parse parse) {
    for (;;) {
        // The whole buffer is parsed again after each read, so parsers must accept any prefix of a
        // request.
        auto parsed = parse(std::span<const uint8_t>(buffer));
        if (parsed.status != ParseStatus::Incomplete)
            co_return parsed;
        // Reads go in chunks of up to 1 KiB, and only the bytes actually read are appended.
        std::array<uint8_t, 1024> chunk{};
        std::error_code ec;
        const auto n = co_await socket.async_read_some(
            asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        // A read error, including the client closing, ends as Invalid, and so does growing past
        // kMaxHttpHead; that limit bounds the SOCKS handshakes as well.
        if (ec || buffer.size() + n > kMaxHttpHead)
            co_return decltype(parsed){ParseStatus::Invalid};
        buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

// Write errors are dropped; a failed client shows up on its next read or in the relay.
asio::awaitable<void> sendAll(tcp::socket& socket, const Bytes& bytes) {
    std::error_code ec;
    co_await asio::async_write(socket, asio::buffer(bytes),
                               asio::redirect_error(asio::use_awaitable, ec));
}

// Returns an empty optional on failure or timeout, so callers send the failure reply.
asio::awaitable<std::optional<tcp::socket>> connectDirect(const Destination& dst,
                                                          std::chrono::milliseconds timeout) {
    auto ex = co_await asio::this_coro::executor;
    tcp::socket socket(ex);
    // On timeout the watchdog closes the socket, which aborts the pending connect.
    Watchdog watchdog(ex, [&socket] {
        std::error_code ignored;
        socket.close(ignored);
    });
    watchdog.arm(timeout);
    const auto ec = co_await connectTo(socket, dst);
    watchdog.disarm();
    // The is_open check catches a connect that finished just as the watchdog closed the socket.
    if (ec || !socket.is_open())
        co_return std::nullopt;
    co_return std::optional<tcp::socket>(std::move(socket));
}

// Routes one client whose destination is known. Tunnelled streams answer at once (the node
// connects while data is already on its way); direct ones answer after the connect.
asio::awaitable<void> route(std::shared_ptr<RouteContext> context, tcp::socket client,
                            Destination dst, Bytes success, Bytes failure) {
    // Each destination is recorded before routing, including those whose connect later fails.
    context->log->record(dst.toString());
    // A tunnelled destination never dials directly; with no open link the client just gets the
    // failure reply.
    if (context->router->shouldTunnel(dst.host)) {
        const auto link = context->currentLink();
        // The link is looked up per client, so a redial is picked up by the next connection.
        if (!link || !link->isOpen())
            co_return co_await sendAll(client, failure);
        co_await sendAll(client, success);
        link->openStream(dst, std::move(client));
        co_return;
    }
    // Direct connections are bounded by the configured connect timeout.
    auto remote = co_await connectDirect(dst, context->connectTimeout);
    if (!remote)
        co_return co_await sendAll(client, failure);
    co_await sendAll(client, success);
    relay(std::move(client), std::move(*remote));
}

// Keeps the association while its TCP connection lives, as SOCKS5 requires.
asio::awaitable<void> serveUdpAssociation(std::shared_ptr<RouteContext> context,
                                          tcp::socket client) {
    // Building the association can throw std::system_error; the null pointer that remains then
    // marks the failure.
    std::shared_ptr<UdpAssociation> association;
    try {
        association = std::make_shared<UdpAssociation>(client.get_executor(), context);
    } catch (const std::system_error&) {
        // Reported below: awaiting is not allowed inside a handler.
    }
    // On failure the client gets a general-failure reply with the all-zero address.
    if (!association)
        co_return co_await sendAll(client, socksReply(kSocksFailure, kUnbound));
    association->start();
    // Named, not a braced temporary: GCC 12 frees such temporaries in a co_await twice.
    const Destination relayAddress{"127.0.0.1", association->port()};
    const auto reply = socksReply(kSocksSucceeded, relayAddress);
    co_await sendAll(client, reply);
    // Any bytes the client sends on the control connection are read and thrown away; the loop
    // exists only to notice when the connection ends.
    std::array<uint8_t, 256> sink{};
    std::error_code ec;
    // Any error, end of stream included, ends the loop.
    while (!ec)
        co_await client.async_read_some(asio::buffer(sink),
                                        asio::redirect_error(asio::use_awaitable, ec));
    // Closing here ties the association's lifetime to the TCP connection.
    association->close();
}

// SOCKS5 handshake: the greeting, then the request, then either UDP association or routing.
asio::awaitable<void> serveSocks(std::shared_ptr<RouteContext> context, tcp::socket client) {
    Bytes buffer;
    const auto greeting = co_await readParsed(client, buffer, parseSocksGreeting);
    // A false greeting value means the client offered no method this proxy accepts.
    if (greeting.status != ParseStatus::Done || !greeting.value)
        co_return co_await sendAll(client, kSocksNoAcceptableMethod);
    co_await sendAll(client, kSocksNoAuth);
    // The greeting bytes are removed so the request parse starts at the request, and request bytes
    // that arrived with the greeting are kept.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(greeting.consumed));
    const auto request = co_await readParsed(client, buffer, parseSocksRequest);
    // A refused or unfinished request gets a general-failure reply.
    if (request.status != ParseStatus::Done)
        co_return co_await sendAll(client, socksReply(kSocksFailure, kUnbound));
    // UDP ASSOCIATE keeps the TCP connection instead of routing it.
    if (request.value.command == SocksCommand::UdpAssociate)
        co_return co_await serveUdpAssociation(context, std::move(client));
    co_await route(context, std::move(client), request.value.destination,
                   socksReply(kSocksSucceeded, kUnbound), socksReply(kSocksRefused, kUnbound));
}

asio::awaitable<void> serveHttp(std::shared_ptr<RouteContext> context, tcp::socket client) {
    Bytes buffer;
    const auto request = co_await readParsed(client, buffer, [](std::span<const uint8_t> in) {
        return parseHttpConnect(
            std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
    });
    // Any head that is not a complete, valid CONNECT gets 405 and no connection.
    if (request.status != ParseStatus::Done)
        co_return co_await sendAll(
            client,
            text("HTTP/1.1 405 Method Not Allowed\r\nAllow: CONNECT\r\nConnection: close\r\n\r\n"));
    co_await route(context, std::move(client), request.value,
                   text("HTTP/1.1 200 Connection established\r\n\r\n"),
                   text("HTTP/1.1 502 Bad Gateway\r\nConnection: close\r\n\r\n"));
}

tcp::acceptor listenOnLoopback(const asio::any_io_executor& ex, uint16_t port) {
    return tcp::acceptor(ex, tcp::endpoint(asio::ip::address_v4::loopback(), port));
}

} // namespace

// Both acceptors are bound in the initialiser list, so a taken port throws before any accept loop
// is started.
LocalProxy::LocalProxy(const asio::any_io_executor& ex, uint16_t socksPort, uint16_t httpPort,
                       RouteContext context)
    : socks_(listenOnLoopback(ex, socksPort)), http_(listenOnLoopback(ex, httpPort)),
      context_(std::make_shared<RouteContext>(std::move(context))) {
    // The loops hold references to the acceptors, and the destructor closing those acceptors is
    // what ends them.
    asio::co_spawn(ex, acceptLoop(socks_, true), asio::detached);
    asio::co_spawn(ex, acceptLoop(http_, false), asio::detached);
}

// Closing aborts pending accepts, and the loops return when they see that.
LocalProxy::~LocalProxy() {
    std::error_code ignored;
    socks_.close(ignored);
    http_.close(ignored);
}

// Accepts until the acceptor is closed, skips other accept errors, and spawns one detached
// coroutine per client.
asio::awaitable<void> LocalProxy::acceptLoop(tcp::acceptor& acceptor, bool socks) {
    // The context is shared so connections outlive a proxy that is being torn down.
    auto context = context_;
    for (;;) {
        std::error_code ec;
        auto client = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // A closed acceptor ends the loop even when the error is not operation_aborted.
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            co_return;
        // Other accept errors affect only that attempt, so accepting goes on.
        if (ec)
            continue;
        // Disabling Nagle reduces latency for relayed traffic; a failure to set it is ignored.
        client.set_option(tcp::no_delay(true), ec);
        auto ex = client.get_executor();
        // The socks flag picks the handshake; each client coroutine holds its own copy of the
        // context pointer.
        asio::co_spawn(ex,
                       socks ? serveSocks(context, std::move(client))
                             : serveHttp(context, std::move(client)),
                       asio::detached);
    }
}

} // namespace xproxy
