/*
 * Implements the process-wide proxy engine. It checks the build arguments, reads settings from a
 * file beside the library, and runs all networking on one io_context thread. Control calls take
 * the mutex and use runOnIo to hand coroutines to that thread, then block until each one finishes.
 * The order is build, which tears down and stores the config, then start, which opens the local
 * proxy and dials the node; stop and reconnect tear down or redial.
 */
#include "Engine.h"

#include <charconv>
#include <iostream>

namespace xproxy {

namespace {

// Node addresses must begin with this scheme.
constexpr std::string_view kScheme = "openc://";

// Accepts only text that is entirely one decimal integer, possibly negative: "12" gives 12, while
// "", "12a" and out-of-range values give nullopt.
std::optional<int64_t> parseInt(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Splits at the last colon so IPv6 hosts keep theirs; for example, [::1]:8080 gives host ::1 and
// port 8080. link is written only on success.
bool parseNodeAddress(std::string_view address, LinkConfig& link) {
    if (!address.starts_with(kScheme))
        return false;
    address.remove_prefix(kScheme.size());
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    auto host = address.substr(0, colon);
    // Brackets are removed only as a matching pair; any bracket left over fails the character
    // check below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto port = parseInt(address.substr(colon + 1));
    // The host must not be empty and must not hold spaces, slashes or brackets, and the port must
    // be 1 to 65535.
    if (host.empty() || host.find_first_of(" /[]") != std::string_view::npos || !port ||
        *port < 1 || *port > 65535)
        return false;
    link.host = std::string(host);
    link.port = static_cast<uint16_t>(*port);
    return true;
}

} // namespace

// Checks run in a fixed order and the first failure returns its ErrorCode, so an input with a bad
// address and a bad mode reports kBadNodeAddress.
std::variant<BuildConfig, int> parseBuildRequest(const BuildRequest& request) {
    BuildConfig config;
    if (!parseNodeAddress(request.nodeAddress, config.link))
        return kBadNodeAddress;
    const auto nodeId = parseInt(request.nodeId);
    if (!nodeId)
        return kBadNodeId;
    // Only modes 0, 1 and 2 are accepted, and the value is cast to Mode below.
    if (request.mode < 0 || request.mode > 2)
        return kBadMode;
    if (request.userName.empty())
        return kBadCredentials;
    if (request.udpPort < 0 || request.udpPort > 65535)
        return kBadDatagramPort;
    config.link.udpPort = static_cast<uint16_t>(request.udpPort);
    config.link.auth = {request.userName,    request.password, request.deviceId,
                        request.productName, *nodeId,          request.mode};
    config.rules = request.rules;
    config.mode = Mode(request.mode);
    return config;
}

// A function-local static, so it is built on first use, with thread-safe initialisation.
Engine& Engine::instance() {
    static Engine engine;
    return engine;
}

// The work guard keeps io_.run() from returning while no work is queued.
Engine::Engine() : work_(io_.get_executor()) {
    const auto file = settingsFileBesideLibrary();
    bool read = false;
    // A missing settings file leaves the default settings in place.
    const auto text = file.empty() ? std::string{} : readFileText(file, read);
    // A malformed file is reported on stderr and does not stop the engine from being built.
    if (read && !applySettingsJson(settings_, text))
        std::cerr << "xproxy: ignoring malformed " << file << '\n';
    thread_ = std::thread([this] { io_.run(); });
}

// Releasing the guard and stopping the context lets run() return, so join() can finish.
Engine::~Engine() {
    work_.reset();
    io_.stop();
    thread_.join();
}

// Runs work on the io thread and blocks the caller until it finishes; an exception thrown by work
// is rethrown here by get(). It is meant to be called from a control thread.
template <typename T> T Engine::runOnIo(asio::awaitable<T> work) {
    return asio::co_spawn(io_, std::move(work), asio::use_future).get();
}

void Engine::log(const std::string& line) const {
    if (settings_.log)
        std::cerr << "xproxy: " << line << '\n';
}

// A bad request returns before anything is torn down, so the running setup stays as it was.
int Engine::build(const BuildRequest& request) {
    std::lock_guard lock(mutex_);
    auto parsed = parseBuildRequest(request);
    if (const auto* error = std::get_if<int>(&parsed))
        return *error;
    // The old link and local proxy are closed first, so start has to be called again after a
    // rebuild.
    runOnIo(tearDown());
    build_ = std::move(std::get<BuildConfig>(parsed));
    router_ = std::make_shared<Router>(build_->mode, build_->rules);
    // A rule given earlier through setDomainRule is carried over to the new router.
    router_->setWhitelist(whitelist_);
    code_ = kRunning;
    log("built for " + build_->link.host + ":" + std::to_string(build_->link.port) + " mode " +
        std::to_string(int(build_->mode)));
    return 0;
}

// Without a prior successful build this returns kNotBuilt; otherwise it returns the result of
// connectAndServe.
int Engine::start() {
    std::lock_guard lock(mutex_);
    if (!build_)
        return kNotBuilt;
    // Returns 0 at once when the link is already open.
    return runOnIo(connectAndServe());
}

// Listening ends and the link closes, but the build config is kept, so start can follow without a
// new build.
void Engine::stop() {
    std::lock_guard lock(mutex_);
    runOnIo(tearDown());
    code_ = kStopped;
}

// Redials the node while leaving the local proxy listening.
void Engine::reconnect() {
    std::lock_guard lock(mutex_);
    if (build_)
        runOnIo(dial());
}

// The rule is stored even before a build, so build can apply it to the router it creates.
void Engine::setDomainRule(std::string_view rule) {
    std::lock_guard lock(mutex_);
    whitelist_ = std::string(rule);
    if (router_)
        router_->setWhitelist(whitelist_);
}

// Settings changed here take effect on the next proxy creation or dial that reads them.
bool Engine::configure(std::string_view json) {
    std::lock_guard lock(mutex_);
    return applySettingsJson(settings_, json);
}

// Reads atomics, so it takes no lock and can run while a control call is in progress.
int Engine::localPort(int which) const {
    switch (which) {
    case 0:
        return socksPort_;
    case 1:
        return httpPort_;
    default:
        return 0;
    }
}

// The local proxy is created on the first start after a build or stop and is then reused, so each
// later call only redials.
asio::awaitable<int> Engine::connectAndServe() {
    if (link_ && link_->isOpen())
        co_return 0;
    // Listening on a port that is taken throws std::system_error, which becomes
    // kLocalPortUnavailable.
    if (!proxy_) {
        try {
            // The link getter reads link_ on each new connection, so clients always use the link
            // that is current at that moment.
            RouteContext context{router_, [this] { return link_; }, &log_,
                                 settings_.connectTimeout};
            proxy_ = std::make_unique<LocalProxy>(io_.get_executor(), settings_.socksPort,
                                                  settings_.httpPort, std::move(context));
        } catch (const std::system_error& e) {
            log(std::string("local proxy unavailable: ") + e.what());
            co_return kLocalPortUnavailable;
        }
        // Ports are read back from the acceptors, so a configured port of 0 shows the one actually
        // bound.
        socksPort_ = proxy_->socksPort();
        httpPort_ = proxy_->httpPort();
        log("socks5 on 127.0.0.1:" + std::to_string(socksPort_) +
            ", http on 127.0.0.1:" + std::to_string(httpPort_));
    }
    co_return co_await dial();
}

// Closes and drops any old link before dialing, returns the node's answer code, and keeps the new
// link.
asio::awaitable<int> Engine::dial() {
    if (link_)
        link_->close();
    link_.reset();
    auto onLost = [this](int code) {
        // Runs on the io thread; a lost link is always the current one, as replaced links
        // are closed first and closing silences them.
        code_ = code;
        log("node link ended with code " + std::to_string(code));
    };
    auto dialed = co_await NodeLink::dial(build_->link, settings_, onLost);
    // An answer of 0 marks the engine as running; any other code is exposed as the process code.
    code_ = dialed.code == 0 ? kRunning : dialed.code;
    link_ = std::move(dialed.link);
    log("node answered " + std::to_string(dialed.code));
    co_return dialed.code;
}

// Closes the link, then the local proxy's acceptors, and reports both ports as 0.
asio::awaitable<void> Engine::tearDown() {
    if (link_)
        link_->close();
    link_.reset();
    proxy_.reset();
    socksPort_ = 0;
    httpPort_ = 0;
    co_return;
}

} // namespace xproxy
