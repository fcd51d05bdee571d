/*
 * Assembles and runs the HTTPS backend. The constructor loads the config, makes sure the TLS files
 * exist and opens the database and stores, in member order. start() builds one server per
 * configured API port plus one service server, registers their routes against a shared
 * ServiceContext, then runs each server on its own thread. The context's URLs are filled in while
 * binding, before any thread starts. stop() gates the ports, stops every server, joins the threads
 * and drops the nodes; the destructor also calls it.
 */
#include "Service.h"

#include "DevControls.h"
#include "Endpoints.h"
#include "Envelope.h"
#include "FileUtil.h"

#ifdef ZARNITH_HAVE_NODES
#include "NodeFleet.h"
#endif

#include <stdexcept>

namespace zsvc {

namespace {

// Every server binds to loopback only, and the URLs in the ready file use the same address.
constexpr const char* kLoopback = "127.0.0.1";
// A 32 MiB cap on request bodies, which also bounds uploads.
constexpr std::size_t kMaxPayload = 32 * 1024 * 1024;

// A stateDir from the options overrides the config's and is made absolute; the directory is
// created before the TLS and database paths inside it are used.
ServiceConfig loadConfig(const ServiceOptions& options) {
    ServiceConfig config = ServiceConfig::load(options.configFile);
    if (options.stateDir) {
        config.stateDir = std::filesystem::absolute(*options.stateDir);
    }
    std::filesystem::create_directories(config.stateDir);
    return config;
}

std::string httpsUrl(uint16_t port) {
    return std::string("https://") + kLoopback + ":" + std::to_string(port);
}

} // namespace

#ifndef ZARNITH_HAVE_NODES
// Without the node library there is nothing to start or kick.
class NodeFleet {};
#endif

// Members initialise in declaration order, so m_config exists before m_tls and m_db read its
// stateDir, and all three stores share m_db. m_ctx starts with empty URLs and no node events;
// start() fills both.
Service::Service(const ServiceOptions& options)
    : m_config(loadConfig(options)), m_readyFile(options.readyFile),
      m_tls(ensureTlsMaterial(m_config.stateDir / "tls")), m_db(m_config.stateDir / "service.db"),
      m_accounts(m_db), m_sessions(m_db), m_records(m_db),
      m_ports(m_config.apiPorts.size()), m_ctx{m_config,  m_accounts, m_sessions,
                                               m_records, {},         nullptr} {}

Service::~Service() {
    stop();
}

// Each server loads the certificate and key from the TLS files; is_valid is false when they cannot
// be loaded.
std::unique_ptr<httplib::SSLServer> Service::newServer() const {
    auto server =
        std::make_unique<httplib::SSLServer>(m_tls.serverCert.c_str(), m_tls.serverKey.c_str());
    if (!server->is_valid()) {
        throw std::runtime_error("cannot load the server certificate");
    }
    server->set_payload_max_length(kMaxPayload);
    server->set_read_timeout(std::chrono::seconds(10));
    // Idle keep-alive connections hold a worker; a short wait lets stop() finish promptly.
    server->set_keep_alive_timeout(1);
    // Headers and body go out in separate writes; with Nagle on, the body would wait for the
    // client's delayed ACK (40 ms on Linux) on every answer.
    server->set_tcp_nodelay(true);
    installEnvelopeFallbacks(*server);
    return server;
}

// Port 0 asks for any free port and returns the one chosen; a fixed port is returned as is when it
// binds. Either failure gives 0 or less and throws.
uint16_t Service::bind(httplib::Server& server, uint16_t port) {
    const int bound = port == 0 ? server.bind_to_any_port(kLoopback)
                                : (server.bind_to_port(kLoopback, port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error("cannot bind " + std::string(kLoopback) + ":" +
                                 std::to_string(port));
    }
    return static_cast<uint16_t>(bound);
}

// Rule files with a source are copied over any earlier copy. Inline ones get a newline after every
// line, so the lines "a" and "b" give "a\nb\n".
void Service::materialiseRuleFiles() const {
    const auto dir = m_config.stateDir / "rules";
    std::filesystem::create_directories(dir);
    for (const auto& [name, file] : m_config.ruleFiles) {
        if (file.source) {
            std::filesystem::copy_file(*file.source, dir / name,
                                       std::filesystem::copy_options::overwrite_existing);
            continue;
        }
        std::string content;
        for (const std::string& line : file.lines) {
            content += line + "\n";
        }
        writeFileAtomically(dir / name, content, FileAccess::Public);
    }
}

void Service::start() {
    materialiseRuleFiles();
    // API servers are bound in config order, so urls.api[i] belongs to apiPorts[i], and each
    // server gets the pre-routing gate for its index i.
    for (std::size_t i = 0; i < m_config.apiPorts.size(); ++i) {
        auto server = newServer();
        m_ctx.urls.api.push_back(httpsUrl(bind(*server, m_config.apiPorts[i])));
        server->set_pre_routing_handler(m_ports.gate(i));
        registerBaseEndpoints(*server, m_ctx);
        registerAuthEndpoints(*server, m_ctx);
        registerClientEndpoints(*server, m_ctx);
        registerPlanEndpoints(*server, m_ctx);
        m_apiServers.push_back(std::move(server));
    }
    m_serviceServer = newServer();
    m_ctx.urls.service = httpsUrl(bind(*m_serviceServer, m_config.servicePort));
    registerRuleFileEndpoints(*m_serviceServer, m_ctx);
    registerPaymentEndpoints(*m_serviceServer, m_ctx);
    registerUploadEndpoints(*m_serviceServer, m_ctx);
    registerDevControls(*m_serviceServer, m_ctx, m_ports);

#ifdef ZARNITH_HAVE_NODES
    // The fleet is created after every URL is known, and the context pointer is set before any
    // server thread starts.
    m_nodes = std::make_unique<NodeFleet>(m_ctx, m_tls);
    m_ctx.nodes = m_nodes.get();
#endif

    // Threads start only after all binding and route registration, so no handler sees a
    // half-filled context.
    for (auto& server : m_apiServers) {
        m_threads.emplace_back([s = server.get()] { s->listen_after_bind(); });
    }
    m_threads.emplace_back([s = m_serviceServer.get()] { s->listen_after_bind(); });
    // Written last, so when the file exists every port has been bound.
    writeReadyFile();
}

void Service::stop() {
    // Ports are gated first, then every server is stopped, and only then are the threads joined.
    // Clearing m_threads means a second call has nothing to join.
    m_ports.shutdown();
    for (auto& server : m_apiServers) {
        server->stop();
    }
    if (m_serviceServer) {
        m_serviceServer->stop();
    }
    for (auto& thread : m_threads) {
        thread.join();
    }
    m_threads.clear();
    m_nodes.reset();
}

// Every URL other than the API ones is the single service server's URL.
Json Service::readyInfo() const {
    Json j;
    j["apiUrls"] = m_ctx.urls.api;
    j["payUrl"] = m_ctx.urls.service;
    j["uploadLogUrl"] = m_ctx.urls.service;
    j["telemetryUrl"] = m_ctx.urls.service;
    j["devUrl"] = m_ctx.urls.service;
    j["caFile"] = m_tls.caCert.string();
    j["devToken"] = m_config.devToken;
    j["defaultUserId"] = m_config.defaultUserId;
    j["guestProxyPassword"] = m_config.guestProxyPassword;
#ifdef ZARNITH_HAVE_NODES
    j["nodes"] = m_nodes ? m_nodes->readyInfo() : Json::array();
#else
    j["nodes"] = Json::array();
#endif
    return j;
}

void Service::writeReadyFile() const {
    if (m_readyFile) {
        // Owner-only: it carries the dev token.
        writeFileAtomically(*m_readyFile, readyInfo().dump(2), FileAccess::OwnerOnly);
    }
}

} // namespace zsvc
