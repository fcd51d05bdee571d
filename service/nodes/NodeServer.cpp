/*
 * Runs a node on one background thread driven by an asio io_context. It has three ports: a TCP
 * echo port for probes, a TLS tunnel port where engines authenticate and then multiplex streams
 * over a Mux, and a UDP port that relays datagrams for authenticated sessions. A tunnel connection
 * goes through the TLS handshake, one Auth frame, a verdict from decide and the NodeAuthority, and
 * an AuthResult carrying a random token; after that the Mux owns the stream. The token keys the
 * sessions map and prefixes every datagram the engine sends. After start, the public methods
 * either post work onto the io thread or touch atomics, so only that thread uses the sessions map.
 */
#include "nodes/NodeServer.h"

#include "Dial.h"
#include "Mux.h"
#include "Watchdog.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <openssl/rand.h>
#include <thread>

using namespace xproxy;
using namespace xproxy::proto;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// Covers the TLS handshake, reading the Auth frame and writing the answer, because the watchdog is
// disarmed only after all three.
constexpr auto kHandshakeTimeout = std::chrono::seconds(5);
constexpr auto kConnectTimeout = std::chrono::seconds(5);
// Largest UDP payload the relay reads. Both receive loops use a buffer of this size.
constexpr std::size_t kMaxDatagram = 65535;

// RAND_bytes returns 1 on success. The throw happens inside serveTunnel's try block, so that
// connection is simply dropped.
Bytes randomToken() {
    Bytes token(kUdpTokenSize);
    if (RAND_bytes(token.data(), static_cast<int>(token.size())) != 1)
        throw std::runtime_error("no random source for session tokens");
    return token;
}

// One authenticated engine.
struct Session {
    std::string userName;
    // Sent to the engine in AuthResult. The engine must put it in front of each datagram, and it
    // is also this session's key in sessions.
    Bytes token;
    std::shared_ptr<Mux> mux;
    // Opened on the first relayed datagram, on an ephemeral port. Every answer arriving on it
    // therefore belongs to this session.
    std::unique_ptr<udp::socket> datagrams;
    // Overwritten by each relayed datagram, so answers go to the address the engine last sent
    // from.
    udp::endpoint engineEndpoint;
};

} // namespace

// Every coroutine holds self, a shared_ptr to this object, so the object outlives any suspended
// coroutine frame that still refers to it.
struct NodeServer::Impl : std::enable_shared_from_this<NodeServer::Impl> {
    Impl(NodeSettings s, NodeAuthority& a, TlsFiles files, std::vector<std::string> allow)
        : settings(std::move(s)), authority(a), allowList(std::move(allow)),
          tlsContext(asio::ssl::context::tls_server), pingDelayMs(settings.pingDelayMs),
          pingSilent(settings.pingSilent) {
        // These asio calls throw on a bad file, so a wrong certificate or key path fails the
        // NodeServer constructor.
        tlsContext.use_certificate_chain_file(files.certFile);
        tlsContext.use_private_key_file(files.keyFile, asio::ssl::context::pem);
    }

    NodeSettings settings;
    NodeAuthority& authority;
    std::vector<std::string> allowList;
    asio::ssl::context tlsContext;
    asio::io_context io;
    std::thread thread;
    std::optional<tcp::acceptor> tunnelAcceptor, pingAcceptor;
    std::optional<udp::socket> udpSocket;
    // Atomic because the port getters read them from other threads while bind writes them.
    std::atomic<uint16_t> nodePort{0}, pingPort{0}, udpPort{0};
    std::atomic<int> pingDelayMs;
    std::atomic<bool> pingSilent, heartbeatSilent{false};
    std::atomic<uint64_t> relayed{0}, refused{0}, datagrams{0};
    std::atomic<int> sessionCount{0};
    // Touched on the io thread only, keyed by the session's datagram token.
    std::map<Bytes, std::shared_ptr<Session>> sessions;

    bool allowed(const std::string& host) const {
        return std::find(allowList.begin(), allowList.end(), host) != allowList.end();
    }

    // A configured port of 0 takes a free port. emplace throws if binding fails, and start passes
    // that throw on.
    void bind() {
        const auto loopback = asio::ip::address_v4::loopback();
        tunnelAcceptor.emplace(io, tcp::endpoint(loopback, settings.nodePort));
        pingAcceptor.emplace(io, tcp::endpoint(loopback, settings.pingPort));
        udpSocket.emplace(io, udp::endpoint(loopback, settings.udpPort));
        // A restarted node keeps its ports, so engines can dial it again.
        settings.nodePort = nodePort = tunnelAcceptor->local_endpoint().port();
        settings.pingPort = pingPort = pingAcceptor->local_endpoint().port();
        settings.udpPort = udpPort = udpSocket->local_endpoint().port();
    }

    // Closing the acceptors and the UDP socket completes their pending waits, and the loops see
    // is_open false and return. sessions is moved into a local first, so an endSession reached
    // from a close finds nothing to erase, and sessionCount is left for stop to reset.
    void closeAll() {
        std::error_code ignored;
        tunnelAcceptor->close(ignored);
        pingAcceptor->close(ignored);
        udpSocket->close(ignored);
        auto all = std::move(sessions);
        for (auto& [token, session] : all)
            session->mux->close();
    }

    // Checking is_open before ec tells shutdown apart from one failed accept; a failed accept is
    // skipped. Each accepted socket gets its own detached coroutine.
    asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, bool tunnel) {
        auto self = shared_from_this();
        for (;;) {
            std::error_code ec;
            auto socket =
                co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (!acceptor.is_open())
                co_return;
            if (ec)
                continue;
            socket.set_option(tcp::no_delay(true), ec);
            if (tunnel)
                asio::co_spawn(io, serveTunnel(std::move(socket)), asio::detached);
            else
                asio::co_spawn(io, serveEcho(std::move(socket)), asio::detached);
        }
    }

    // Echoes each read after pingDelayMs. The delay is read again for every read, so setPingDelay
    // also affects connections already open. While pingSilent is set, reads are consumed but
    // nothing is sent back, so probes time out.
    asio::awaitable<void> serveEcho(tcp::socket socket) {
        auto self = shared_from_this();
        std::array<uint8_t, 1024> buffer{};
        asio::steady_timer delay(io);
        for (;;) {
            std::error_code ec;
            const auto n = co_await socket.async_read_some(
                asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return;
            if (pingSilent)
                continue;
            delay.expires_after(std::chrono::milliseconds(pingDelayMs.load()));
            co_await delay.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            co_await asio::async_write(socket, asio::buffer(buffer.data(), n),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec)
                co_return;
        }
    }

    // A non-Auth frame or an undecodable payload yields AuthRefused. A wrong node id, or
    // sessionCount at capacity, yields NodeRefused before the authority is asked. With capacity
    // 100 and 100 live sessions, the next engine is refused.
    AuthVerdict decide(const Frame& frame) {
        const auto fields =
            frame.header.type == FrameType::Auth ? decodeAuth(frame.payload) : std::nullopt;
        if (!fields)
            return AuthVerdict::AuthRefused;
        if (fields->nodeId != settings.nodeId || sessionCount >= settings.capacity)
            return AuthVerdict::NodeRefused;
        return authority.authenticate(
            {fields->userName, fields->password, fields->deviceId, fields->nodeId, fields->mode});
    }

    // If the watchdog fires, it closes the socket, which aborts the pending await. The await
    // throws, and the catch below ends the connection.
    asio::awaitable<void> serveTunnel(tcp::socket socket) {
        auto self = shared_from_this();
        auto tls = std::make_unique<TlsStream>(std::move(socket), tlsContext);
        Watchdog watchdog(io.get_executor(), [&tls] {
            std::error_code ignored;
            tls->lowest_layer().close(ignored);
        });
        watchdog.arm(kHandshakeTimeout);
        auto session = std::make_shared<Session>();
        try {
            co_await tls->async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
            const auto frame = co_await readFrame(*tls);
            const auto verdict = decide(frame);
            // One verdict byte, followed by the token only on Ok. A NodeRefused answer is the
            // single byte 6.
            Bytes answer{uint8_t(verdict)};
            if (verdict == AuthVerdict::Ok) {
                session->userName = decodeAuth(frame.payload)->userName;
                session->token = randomToken();
                answer.insert(answer.end(), session->token.begin(), session->token.end());
            }
            co_await writeFrame(*tls, encodeFrame(FrameType::AuthResult, 0, answer));
            if (verdict != AuthVerdict::Ok)
                co_return;
        } catch (const std::exception&) {
            co_return;
        }
        // Disarmed before tls is moved into the Mux, because the watchdog's handler reaches the
        // socket through tls.
        watchdog.disarm();
        std::weak_ptr<Session> weak = session;
        // The control handler holds only a weak pointer, because the session owns the Mux that
        // owns this handler and a strong pointer would form a cycle. The close handler captures
        // the token by value and removes the session by key.
        session->mux = std::make_shared<Mux>(
            std::move(tls),
            [this, weak](const Frame& frame) {
                if (auto s = weak.lock())
                    onControl(*s, frame);
            },
            [this, token = session->token](std::error_code) { endSession(token); });
        // Registered before start, so an endSession from an immediate close finds the entry and
        // keeps sessionCount balanced.
        sessions[session->token] = session;
        ++sessionCount;
        session->mux->start();
    }

    // An unknown token is ignored, so a repeated call, or one after closeAll, does not decrement
    // sessionCount again. Closing the datagram socket ends that session's answerLoop.
    void endSession(const Bytes& token) {
        const auto it = sessions.find(token);
        if (it == sessions.end())
            return;
        if (it->second->datagrams) {
            std::error_code ignored;
            it->second->datagrams->close(ignored);
        }
        sessions.erase(it);
        --sessionCount;
    }

    void onControl(Session& session, const Frame& frame) {
        switch (frame.header.type) {
        case FrameType::Ping:
            // With heartbeatSilent set, Ping frames go unanswered.
            if (!heartbeatSilent)
                session.mux->send(FrameType::Pong, 0);
            break;
        case FrameType::Open:
            openStream(session, frame.header.streamId, frame.payload);
            break;
        default:
            break;
        }
    }

    // A refused destination gets a Refused frame for its stream id, and no stream is added.
    void openStream(Session& session, uint32_t id, std::span<const uint8_t> payload) {
        const auto address = decodeAddress(payload);
        // Relaying only to allowed destinations keeps the node from being an open proxy.
        if (!address || !allowed(address->first.host)) {
            ++refused;
            session.mux->send(FrameType::Refused, id);
            return;
        }
        // The stream exists before the connect ends. connectStream later either attaches the
        // socket to it or finishes it with false.
        auto stream = session.mux->addStream(id);
        asio::co_spawn(io, connectStream(session.mux, stream, address->first), asio::detached);
    }

    // When the 5 s watchdog fires, it closes the socket and connectTo returns. The is_open check
    // also catches a close that landed just as the connect succeeded.
    asio::awaitable<void> connectStream(std::shared_ptr<Mux> mux, std::shared_ptr<MuxStream> stream,
                                        Destination dst) {
        auto self = shared_from_this();
        tcp::socket socket(io);
        Watchdog watchdog(io.get_executor(), [&socket] {
            std::error_code ignored;
            socket.close(ignored);
        });
        watchdog.arm(kConnectTimeout);
        auto ec = co_await connectTo(socket, dst);
        watchdog.disarm();
        if (ec || !socket.is_open()) {
            ++refused;
            mux->send(FrameType::Refused, stream->id());
            co_return stream->finish(false);
        }
        socket.set_option(tcp::no_delay(true), ec);
        ++relayed;
        stream->attach(std::move(socket));
    }

    // A datagram is laid out as the token, then the encoded destination, then the payload. If the
    // address encoding takes 7 bytes, the payload starts at kUdpTokenSize + 7. Unknown tokens, bad
    // addresses and disallowed hosts are dropped silently. Because relayDatagram is awaited, the
    // next datagram is read only after this one is resolved and sent.
    asio::awaitable<void> datagramLoop() {
        auto self = shared_from_this();
        Bytes buffer(kMaxDatagram);
        for (;;) {
            udp::endpoint sender;
            std::error_code ec;
            const auto n = co_await udpSocket->async_receive_from(
                asio::buffer(buffer), sender, asio::redirect_error(asio::use_awaitable, ec));
            if (!udpSocket->is_open())
                co_return;
            if (ec || n < kUdpTokenSize)
                continue;
            const auto it = sessions.find(Bytes(buffer.begin(), buffer.begin() + kUdpTokenSize));
            const auto address =
                decodeAddress(std::span(buffer.data() + kUdpTokenSize, n - kUdpTokenSize));
            if (it == sessions.end() || !address || !allowed(address->first.host))
                continue;
            const auto offset = kUdpTokenSize + address->second;
            co_await relayDatagram(it->second, sender, address->first,
                                   Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                                         buffer.begin() + static_cast<std::ptrdiff_t>(n)));
        }
    }

    // Resolves IPv4 only and sends to the first result. If resolving fails, the datagram is
    // dropped without any reply.
    asio::awaitable<void> relayDatagram(std::shared_ptr<Session> session, udp::endpoint engine,
                                        Destination dst, Bytes payload) {
        std::error_code ec;
        udp::resolver resolver(io);
        const auto results =
            co_await resolver.async_resolve(udp::v4(), dst.host, std::to_string(dst.port),
                                            asio::redirect_error(asio::use_awaitable, ec));
        if (ec || results.empty())
            co_return;
        session->engineEndpoint = engine;
        // The per-session socket and its answerLoop are created only once, on the first datagram
        // that resolves.
        if (!session->datagrams) {
            session->datagrams = std::make_unique<udp::socket>(io, udp::endpoint(udp::v4(), 0));
            asio::co_spawn(io, answerLoop(session), asio::detached);
        }
        session->datagrams->send_to(asio::buffer(payload), results.begin()->endpoint(), 0, ec);
        if (!ec)
            ++datagrams;
    }

    // Holding the session pointer keeps the socket alive while the loop waits. The loop ends once
    // endSession closes that socket or closeAll closes the main UDP socket.
    asio::awaitable<void> answerLoop(std::shared_ptr<Session> session) {
        auto self = shared_from_this();
        Bytes buffer(kMaxDatagram);
        auto& socket = *session->datagrams;
        for (;;) {
            udp::endpoint source;
            std::error_code ec;
            const auto n = co_await socket.async_receive_from(
                asio::buffer(buffer), source, asio::redirect_error(asio::use_awaitable, ec));
            if (!socket.is_open() || !udpSocket->is_open())
                co_return;
            if (ec)
                continue;
            Bytes answer;
            // Answers carry the encoded source address and then the payload, with no token, and go
            // out through the node's main UDP port.
            appendAddress(answer, {source.address().to_string(), source.port()});
            answer.insert(answer.end(), buffer.begin(),
                          buffer.begin() + static_cast<std::ptrdiff_t>(n));
            udpSocket->send_to(asio::buffer(answer), session->engineEndpoint, 0, ec);
        }
    }

    // Matching sessions are gathered before any is closed, so the map is not walked while closes
    // run. The conversion keeps code modulo 256, so code 300 is pushed as the byte 44.
    void kick(const std::string& userName, int code) {
        std::vector<std::shared_ptr<Session>> kicked;
        for (const auto& [token, session] : sessions)
            if (session->userName == userName)
                kicked.push_back(session);
        for (const auto& session : kicked) {
            const uint8_t payload = static_cast<uint8_t>(code);
            session->mux->send(FrameType::Push, 0, std::span(&payload, 1));
            session->mux->closeAfterFlush();
        }
    }
};

NodeServer::NodeServer(NodeSettings settings, NodeAuthority& authority, TlsFiles tls,
                       std::vector<std::string> allowList)
    : impl_(std::make_shared<Impl>(std::move(settings), authority, std::move(tls),
                                   std::move(allowList))) {}

NodeServer::~NodeServer() {
    stop();
}

// A running node is left as is. restart is needed because run has returned after an earlier stop.
// bind throws before any thread exists. The three loops are spawned before run starts and are
// picked up once it does.
void NodeServer::start() {
    if (impl_->thread.joinable())
        return;
    impl_->io.restart();
    impl_->bind();
    auto& impl = *impl_;
    asio::co_spawn(impl.io, impl.acceptLoop(*impl.tunnelAcceptor, true), asio::detached);
    asio::co_spawn(impl.io, impl.acceptLoop(*impl.pingAcceptor, false), asio::detached);
    asio::co_spawn(impl.io, impl.datagramLoop(), asio::detached);
    impl.thread = std::thread([&impl] { impl.io.run(); });
}

void NodeServer::stop() {
    if (!impl_->thread.joinable())
        return;
    // closeAll runs on the io thread, which owns sessions. The second post puts io.stop behind the
    // handlers that the closes queue.
    asio::post(impl_->io, [impl = impl_] {
        impl->closeAll();
        // Let the closes reach their handlers, then end the loop.
        asio::post(impl->io, [impl] { impl->io.stop(); });
    });
    impl_->thread.join();
    // closeAll empties the map without going through endSession, so the count is reset here
    // instead.
    impl_->sessionCount = 0;
}

uint16_t NodeServer::nodePort() const {
    return impl_->nodePort;
}
uint16_t NodeServer::pingPort() const {
    return impl_->pingPort;
}
uint16_t NodeServer::udpPort() const {
    return impl_->udpPort;
}

void NodeServer::kick(const std::string& userName, int code) {
    // userName is copied into the posted handler, because the caller's string may be gone before
    // the io thread runs it.
    asio::post(impl_->io, [impl = impl_, userName, code] { impl->kick(userName, code); });
}

void NodeServer::setPingDelay(int ms) {
    // A negative delay is clamped to 0.
    impl_->pingDelayMs = std::max(0, ms);
}
void NodeServer::setPingSilent(bool silent) {
    impl_->pingSilent = silent;
}
void NodeServer::setHeartbeatSilent(bool silent) {
    impl_->heartbeatSilent = silent;
}
uint64_t NodeServer::relayedStreams() const {
    return impl_->relayed;
}
uint64_t NodeServer::refusedStreams() const {
    return impl_->refused;
}
uint64_t NodeServer::relayedDatagrams() const {
    return impl_->datagrams;
}
int NodeServer::sessionCount() const {
    return impl_->sessionCount;
}
