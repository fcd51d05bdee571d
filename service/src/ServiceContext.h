#pragma once

#include "AccountStore.h"
#include "RecordStore.h"
#include "ServiceConfig.h"
#include "SessionStore.h"

#include <cstdint>
#include <functional>
#include <httplib.h>
#include <string>
#include <vector>

namespace zsvc {

// Where the running service can be reached; known once every port is bound.
struct ServiceUrls {
    std::vector<std::string> api;
    std::string service;
};

// Pushes events to clients connected to the nodes; a no-op without nodes.
class NodeEvents {
public:
    virtual ~NodeEvents() = default;
    virtual void kick(const std::string& userName, int code) = 0;
    virtual Json portsOf(int64_t nodeId) const = 0;
};

struct SignedIn {
    Account account;
    TokenOwner owner;
};

struct ServiceContext {
    const ServiceConfig& config;
    AccountStore& accounts;
    SessionStore& sessions;
    RecordStore& records;
    ServiceUrls urls;
    NodeEvents* nodes = nullptr;

    static int64_t now();
    // The account behind the request's "token" header; ApiError code 5 otherwise.
    SignedIn requireSignedIn(const httplib::Request& req) const;
    // Ids to try when opening a body sealed with the stored id.
    std::vector<int64_t> storedIdCandidates(const httplib::Request& req) const;
};

} // namespace zsvc
