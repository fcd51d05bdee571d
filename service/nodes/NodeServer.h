#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An acceleration node: probe echo, authenticated tunnel relay and datagram relay.
struct NodeSettings {
    int64_t nodeId;
    std::string name;
    uint16_t nodePort, udpPort, pingPort;
    int pingDelayMs = 0;
    bool pingSilent = false;
    int capacity = 100;
};

enum class AuthVerdict {
    Ok = 0,
    AuthRefused = 5,
    NodeRefused = 6,
    MembershipUsedUp = 7,
    SignedInElsewhere = 8
};

struct AuthRequest {
    std::string userName, password, deviceId;
    int64_t nodeId;
    int mode;
};

// Decides who may use the node. Called on the node's own thread.
class NodeAuthority {
public:
    virtual ~NodeAuthority() = default;
    virtual AuthVerdict authenticate(const AuthRequest&) = 0;
};

struct TlsFiles {
    std::string certFile, keyFile;
};

class NodeServer {
public:
    NodeServer(NodeSettings settings, NodeAuthority& authority, TlsFiles tls,
               std::vector<std::string> allowList = {"127.0.0.1", "::1", "localhost"});
    ~NodeServer();
    NodeServer(const NodeServer&) = delete;
    NodeServer& operator=(const NodeServer&) = delete;

    // Binds all three ports on loopback (0 = a free port) and starts serving. Throws on failure.
    void start();
    void stop();
    uint16_t nodePort() const;
    uint16_t pingPort() const;
    uint16_t udpPort() const;
    // Pushes code to every session of userName, then closes them.
    void kick(const std::string& userName, int code);
    void setPingDelay(int ms);
    void setPingSilent(bool silent);
    // Stops answering heartbeats, so engines see their link time out.
    void setHeartbeatSilent(bool silent);

    // Counters for tests and benchmarks.
    uint64_t relayedStreams() const;
    uint64_t refusedStreams() const;
    uint64_t relayedDatagrams() const;
    int sessionCount() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};
