#pragma once

#include "DestinationLog.h"
#include "LocalProxy.h"
#include "NodeLink.h"
#include "Rules.h"
#include "Settings.h"

#include <atomic>
#include <thread>
#include <variant>

namespace xproxy {

// Error codes of buildProxy and start besides the process codes.
enum ErrorCode : int {
    kNotBuilt = 100,
    kBadNodeAddress = 101,
    kBadNodeId = 102,
    kBadMode = 103,
    kBadCredentials = 104,
    kBadDatagramPort = 105,
    kLocalPortUnavailable = 106,
};

struct BuildRequest {
    std::string nodeAddress, nodeId, userName, password, deviceId, productName;
    RuleFiles rules;
    int32_t udpPort = 0;
    int32_t mode = 0;
};

struct BuildConfig {
    LinkConfig link;
    RuleFiles rules;
    Mode mode = Mode::Global;
};

// Parses and checks the buildProxy arguments; an ErrorCode when they are unusable.
std::variant<BuildConfig, int> parseBuildRequest(const BuildRequest& request);

// The process-wide engine. Control calls come from changing threads and are serialised;
// all networking lives on the engine's own io thread.
class Engine {
public:
    static Engine& instance();
    ~Engine();

    int build(const BuildRequest& request);
    int start();
    void stop();
    void reconnect();
    void setDomainRule(std::string_view rule);
    int processCode() const { return code_; }
    std::string takeDestinations() { return log_.take(); }
    bool configure(std::string_view json);
    // 0: SOCKS5, 1: HTTP CONNECT; 0 while not listening.
    int localPort(int which) const;

private:
    Engine();
    template <typename T> T runOnIo(asio::awaitable<T> work);
    asio::awaitable<int> connectAndServe();
    asio::awaitable<int> dial();
    asio::awaitable<void> tearDown();
    void log(const std::string& line) const;

    std::mutex mutex_;
    std::atomic<int> code_{kStopped};
    std::atomic<uint16_t> socksPort_{0}, httpPort_{0};
    Settings settings_;
    std::optional<BuildConfig> build_;
    std::shared_ptr<Router> router_;
    std::string whitelist_;
    DestinationLog log_;

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    // Touched on the io thread only.
    std::shared_ptr<NodeLink> link_;
    std::unique_ptr<LocalProxy> proxy_;
    std::thread thread_;
};

} // namespace xproxy
