#pragma once

#include "ServiceContext.h"
#include "StoreNodeAuthority.h"
#include "TlsMaterial.h"
#include "nodes/NodeServer.h"

#include <map>
#include <memory>

namespace zsvc {

// One node server per configured node id, started at once; reports the
// ports actually bound so the area list can hand them out.
class NodeFleet : public NodeEvents {
public:
    NodeFleet(const ServiceContext& ctx, const TlsFilesPaths& tls);
    ~NodeFleet() override;

    void kick(const std::string& userName, int code) override;
    Json portsOf(int64_t nodeId) const override;
    Json readyInfo() const;

private:
    struct Entry {
        const Json* config;
        std::unique_ptr<NodeServer> server;
    };

    const Json* findNode(int64_t nodeId) const;

    StoreNodeAuthority m_authority;
    std::map<int64_t, Entry> m_nodes;
};

} // namespace zsvc
