/*
 * Dials a node over TLS, authenticates, then keeps the session as a Mux plus a heartbeat. dial
 * resolves the host, connects, does the TLS handshake, sends one Auth frame and reads one answer,
 * all under a single watchdog deadline. Only a zero verdict goes on: the TLS stream is then
 * wrapped in a Mux whose handlers reach this link through weak pointers. Loss is reported through
 * onLost_ at most once, guarded by lostReported_; close() also sets that flag, so a deliberate
 * close reports nothing.
 */
#include "NodeLink.h"

#include "Watchdog.h"

#include <openssl/ssl.h>

namespace xproxy {

using namespace proto;

namespace {

asio::ssl::context makeTlsContext(const std::string& caFile) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.set_default_verify_paths();
    if (!caFile.empty())
        context.load_verify_file(caFile);
    context.set_verify_mode(asio::ssl::verify_peer);
    return context;
}

// Anything but an AuthResult with at least one byte counts as a lost connection. Byte 0 means
// success, 5 to 8 pass through, and any other byte becomes kNodeRefused: 7 yields
// kMembershipUsedUp, while 2 or 200 yield kNodeRefused.
int verdictOf(const Frame& frame) {
    if (frame.header.type != FrameType::AuthResult || frame.payload.empty())
        return kConnectionLost;
    const int code = frame.payload[0];
    const bool known = code == 0 || (code >= kAuthRefused && code <= kSignedInElsewhere);
    return known ? code : kNodeRefused;
}

} // namespace

NodeLink::NodeLink(const asio::any_io_executor& ex, LinkConfig config, Settings settings,
                   LostHandler onLost)
    : config_(std::move(config)), settings_(std::move(settings)), onLost_(std::move(onLost)),
      heartbeatTimer_(ex) {}

asio::awaitable<NodeLink::Dialed> NodeLink::dial(LinkConfig config, Settings settings,
                                                 LostHandler onLost) {
    auto ex = co_await asio::this_coro::executor;
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<NodeLink> link(
        new NodeLink(ex, std::move(config), std::move(settings), std::move(onLost)));
    const auto& cfg = link->config_;
    // The Mux's control handler below captures this pointer, so the context object lives as long
    // as that handler.
    auto context = std::make_shared<asio::ssl::context>(makeTlsContext(link->settings_.caFile));
    auto tls = std::make_unique<TlsStream>(ex, *context);
    // The node is verified by name or address exactly as the client was told to reach it.
    tls->set_verify_callback(asio::ssl::host_name_verification(cfg.host));
    // make_address succeeds only on an IP literal, so the SNI name is set only for host names.
    std::error_code hostEc;
    asio::ip::make_address(cfg.host, hostEc);
    if (hostEc)
        SSL_set_tlsext_host_name(tls->native_handle(), cfg.host.c_str());

    // A watchdog closing the socket bounds every step of dialling and authentication.
    Watchdog watchdog(ex, [&tls] {
        std::error_code ignored;
        tls->lowest_layer().close(ignored);
    });
    // One deadline spans resolve, connect, handshake and the auth exchange; if the watchdog closes
    // the socket, the pending operation fails and lands in the catch below.
    watchdog.arm(link->settings_.connectTimeout);
    Dialed result;
    try {
        asio::ip::tcp::resolver resolver(ex);
        const auto endpoints = co_await resolver.async_resolve(cfg.host, std::to_string(cfg.port),
                                                               asio::use_awaitable);
        co_await asio::async_connect(tls->lowest_layer(), endpoints, asio::use_awaitable);
        tls->lowest_layer().set_option(asio::ip::tcp::no_delay(true));
        co_await tls->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        co_await writeFrame(*tls, encodeFrame(FrameType::Auth, 0, encodeAuth(cfg.auth)));
        const auto answer = co_await readFrame(*tls);
        result.code = verdictOf(answer);
        // The bytes after the verdict byte become the UDP token, which may be empty.
        if (result.code == 0)
            link->udpToken_.assign(answer.payload.begin() + 1, answer.payload.end());
    } catch (const std::system_error&) {
        result.code = kConnectionLost;
    }
    watchdog.disarm();
    // On failure, link stays null and the NodeLink is dropped when the coroutine returns.
    if (result.code != 0)
        co_return result;

    // The link owns the Mux and the Mux owns these handlers, so strong pointers here would form a
    // cycle that is never freed.
    std::weak_ptr<NodeLink> weak = link;
    link->mux_ = std::make_shared<Mux>(
        std::move(tls),
        [weak, context](const Frame& frame) {
            if (auto self = weak.lock())
                self->onControl(frame);
        },
        [weak](std::error_code) {
            if (auto self = weak.lock())
                self->lost(kConnectionLost);
        });
    link->mux_->start();
    asio::co_spawn(ex, link->heartbeat(), asio::detached);
    result.link = link;
    co_return result;
}

void NodeLink::openStream(const Destination& dst, asio::ip::tcp::socket socket) {
    if (!isOpen())
        return;
    // Ids run 1, 3, 5 and so on, so they stay odd.
    const auto id = nextStreamId_;
    nextStreamId_ += 2;
    Bytes address;
    appendAddress(address, dst);
    // Data may follow at once: the node buffers it until its own connect completes.
    mux_->send(FrameType::Open, id, address);
    mux_->addStream(id)->attach(std::move(socket));
}

void NodeLink::close() {
    // Set before the Mux closes, because the Mux's close handler would otherwise report
    // kConnectionLost through lost().
    lostReported_ = true;
    heartbeatTimer_.cancel();
    if (mux_)
        mux_->close();
}

void NodeLink::onControl(const Frame& frame) {
    // Refused frames also reach this method from the Mux, but they are ignored here; a Push
    // frame's first byte goes to onLost_ as it is.
    if (frame.header.type == FrameType::Push && !frame.payload.empty())
        lost(frame.payload[0]);
}

void NodeLink::lost(int code) {
    if (lostReported_)
        return;
    lostReported_ = true;
    heartbeatTimer_.cancel();
    if (mux_)
        mux_->close();
    if (onLost_)
        onLost_(code);
}

asio::awaitable<void> NodeLink::heartbeat() {
    auto self = shared_from_this();
    while (isOpen()) {
        // Silence is noticed between heartbeatTimeout and heartbeatTimeout plus one interval after
        // the last frame: with a 5 s interval and a 15 s timeout, between 15 s and 20 s.
        heartbeatTimer_.expires_after(settings_.heartbeatInterval);
        std::error_code ec;
        co_await heartbeatTimer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !isOpen())
            co_return;
        // Any frame counts as a sign of life: a Pong may queue behind a lot of Data.
        if (std::chrono::steady_clock::now() - mux_->lastReceived() > settings_.heartbeatTimeout)
            co_return lost(kHeartbeatTimedOut);
        mux_->send(FrameType::Ping, 0);
    }
}

} // namespace xproxy
