#pragma once

#include "AccountStore.h"
#include "Database.h"
#include "PortControl.h"
#include "RecordStore.h"
#include "ServiceConfig.h"
#include "ServiceContext.h"
#include "SessionStore.h"
#include "TlsMaterial.h"

#include <filesystem>
#include <httplib.h>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace zsvc {

class NodeFleet;

struct ServiceOptions {
    std::filesystem::path configFile;
    std::optional<std::filesystem::path> stateDir;
    std::optional<std::filesystem::path> readyFile;
};

// The whole stand-in backend: API servers on every configured port, one
// server for payment, uploads, telemetry, rule files and dev controls, and
// the acceleration nodes when they are built in.
class Service {
public:
    explicit Service(const ServiceOptions& options);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Binds every port, starts serving and writes the ready file.
    void start();
    void stop();
    // What the ready file holds: actual URLs, CA file, dev token, node ports.
    Json readyInfo() const;

private:
    std::unique_ptr<httplib::SSLServer> newServer() const;
    static uint16_t bind(httplib::Server& server, uint16_t port);
    void materialiseRuleFiles() const;
    void writeReadyFile() const;

    ServiceConfig m_config;
    std::optional<std::filesystem::path> m_readyFile;
    TlsFilesPaths m_tls;
    Database m_db;
    AccountStore m_accounts;
    SessionStore m_sessions;
    RecordStore m_records;
    PortControl m_ports;
    ServiceContext m_ctx;
    std::unique_ptr<NodeFleet> m_nodes;
    std::vector<std::unique_ptr<httplib::SSLServer>> m_apiServers;
    std::unique_ptr<httplib::SSLServer> m_serviceServer;
    std::vector<std::thread> m_threads;
};

} // namespace zsvc
