/*
 * Declares the node connection settings, the codes the engine reports, and NodeLink, which can be
 * built only through dial.
 */
#pragma once

#include "Mux.h"
#include "Settings.h"

namespace xproxy {

struct LinkConfig {
    std::string host;
    uint16_t port = 0;
    uint16_t udpPort = 0;
    proto::AuthFields auth;
};

// Process codes this engine reports.
enum Code : int {
    kStopped = 0,
    kRunning = 2,
    kConnectionLost = 3,
    kHeartbeatTimedOut = 4,
    kAuthRefused = 5,
    kNodeRefused = 6,
    kMembershipUsedUp = 7,
    kSignedInElsewhere = 8,
};

// One authenticated session with a node: opens tunnelled streams and keeps the heartbeat.
class NodeLink : public std::enable_shared_from_this<NodeLink> {
public:
    using LostHandler = std::function<void(int code)>;
    // link is set only when code is 0; any other code comes with a null link.
    struct Dialed {
        int code = kConnectionLost;
        std::shared_ptr<NodeLink> link;
    };

    // Dials, verifies the node's certificate and authenticates.
    static asio::awaitable<Dialed> dial(LinkConfig config, Settings settings, LostHandler onLost);

    void openStream(const proto::Destination& dst, asio::ip::tcp::socket socket);
    void close();
    // False until dial has attached a Mux, and false again once that Mux has closed.
    bool isOpen() const { return mux_ && mux_->isOpen(); }
    const LinkConfig& config() const { return config_; }
    const proto::Bytes& udpToken() const { return udpToken_; }

private:
    NodeLink(const asio::any_io_executor& ex, LinkConfig config, Settings settings,
             LostHandler onLost);
    void onControl(const proto::Frame& frame);
    void lost(int code);
    asio::awaitable<void> heartbeat();

    LinkConfig config_;
    Settings settings_;
    LostHandler onLost_;
    std::shared_ptr<Mux> mux_;
    proto::Bytes udpToken_;
    // openStream steps this by 2, so client-opened stream ids stay odd.
    uint32_t nextStreamId_ = 1;
    asio::steady_timer heartbeatTimer_;
    // Set once a loss is reported or close() runs; after that, onLost_ never fires.
    bool lostReported_ = false;
};

} // namespace xproxy
