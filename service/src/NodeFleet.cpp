/*
 * Starts one NodeServer for each distinct nodeId found under the nodes list of each configured
 * area. The fleet implements the NodeEvents calls kick and portsOf. The StoreNodeAuthority is
 * given a lookup back into the fleet, so a node's config record is found by id through m_nodes.
 * kick fans out to every server, and portsOf and readyInfo report the ports each server actually
 * bound.
 */
#include "NodeFleet.h"

namespace zsvc {

namespace {

// nodeId is required, and at() throws when it is absent. Every other setting falls back to a
// default: a node without capacity gets 100, and one without ports gets 0 for each.
NodeSettings settingsOf(const Json& node) {
    NodeSettings settings{};
    settings.nodeId = node.at("nodeId").get<int64_t>();
    settings.name = node.value("nodeName", std::string());
    settings.nodePort = node.value("nodePort", uint16_t{0});
    settings.udpPort = node.value("udpPort", uint16_t{0});
    settings.pingPort = node.value("pingPort", uint16_t{0});
    settings.pingDelayMs = node.value("pingDelayMs", 0);
    settings.pingSilent = node.value("pingSilent", false);
    settings.capacity = node.value("capacity", 100);
    return settings;
}

} // namespace

NodeFleet::NodeFleet(const ServiceContext& ctx, const TlsFilesPaths& tls)
    : m_authority(ctx, [this](int64_t nodeId) { return findNode(nodeId); }) {
    const TlsFiles files{tls.serverCert.string(), tls.serverKey.string()};
    for (const Json& area : ctx.config.areas) {
        // The fleet keeps pointers to these nodes: iterate the config itself, never a copy.
        const auto nodes = area.find("nodes");
        if (nodes == area.end()) {
            continue;
        }
        for (const Json& node : *nodes) {
            const int64_t nodeId = node.at("nodeId").get<int64_t>();
            // A nodeId that appears again in a later area is skipped, so the first occurrence wins
            // and only one server is started for it.
            if (m_nodes.contains(nodeId)) {
                continue;
            }
            auto server = std::make_unique<NodeServer>(settingsOf(node), m_authority, files);
            server->start();
            m_nodes.emplace(nodeId, Entry{&node, std::move(server)});
        }
    }
}

// Stops every server explicitly before the map destroys them.
NodeFleet::~NodeFleet() {
    for (auto& [id, entry] : m_nodes) {
        entry.server->stop();
    }
}

// Returns a pointer into ctx.config.areas, valid as long as that config lives, or null for an
// unknown id.
const Json* NodeFleet::findNode(int64_t nodeId) const {
    const auto it = m_nodes.find(nodeId);
    return it != m_nodes.end() ? it->second.config : nullptr;
}

void NodeFleet::kick(const std::string& userName, int code) {
    for (auto& [id, entry] : m_nodes) {
        entry.server->kick(userName, code);
    }
}

// An unknown id gives an empty object, so merging it with update adds nothing.
Json NodeFleet::portsOf(int64_t nodeId) const {
    const auto it = m_nodes.find(nodeId);
    if (it == m_nodes.end()) {
        return Json::object();
    }
    Json j;
    j["nodePort"] = it->second.server->nodePort();
    j["udpPort"] = it->second.server->udpPort();
    j["pingPort"] = it->second.server->pingPort();
    return j;
}

// Produces one {nodeId, nodePort, udpPort, pingPort} entry per server, in ascending nodeId order
// because m_nodes is a std::map.
Json NodeFleet::readyInfo() const {
    Json list = Json::array();
    for (const auto& [id, entry] : m_nodes) {
        Json j;
        j["nodeId"] = id;
        j.update(portsOf(id));
        list.push_back(std::move(j));
    }
    return list;
}

} // namespace zsvc
