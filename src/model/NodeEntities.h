/*
 * Declares the node, area, probe and latency records as plain values. Every member starts empty
 * except AreaInfoEntity::isExpansion. Each record has a defaulted memberwise ==, an entityName
 * equal to its type name (the key JsonConvertClassCollection uses for registered types) and a
 * fields() tuple that names every member through ENTITY_FIELD in declaration order. Areas nest
 * node lists, the area answer nests areas in four groups, and a latency report nests reports of
 * its own type.
 */
#pragma once

// Records of areas, nodes, probe results and latency reports.

#include "model/Entity.h"

// One acceleration node.
struct NodeInfoEntity {
    // finish matches the winning probe to a candidate by nodeId alone. recordMill matches on
    // nodeId together with nodeIP and pingPort.
    std::optional<qint64> nodeId{};
    std::optional<QString> nodeName{};
    // nodeIP joined with pingPort is the key that identifies one node across areas. The selector
    // throws std::invalid_argument when either is missing on a node it keys.
    std::optional<QString> nodeIP{};
    std::optional<qint64> nodePort{};
    std::optional<qint64> udpPort{};
    std::optional<qint64> pingPort{};
    std::optional<qint64> vipLevel{};
    // collectGameCandidates requires this on every game node and drops negative values. finish
    // copies catch-all nodes into extraGameNodes with this set to -1.
    std::optional<qint64> nodeType{};
    std::optional<qint64> nodeStatus{};
    std::optional<qint64> vendorType{};
    std::optional<qint64> weight{};
    // The probes write the measured score here, or 0 when a probe yields nothing.
    std::optional<qint64> mill{};
    // A node is probed only when this is 1, unless the location is exactly "CN"; a missing value
    // counts as not 1.
    std::optional<qint64> isPing{};
    std::optional<qint64> machineType{};
    // Nonzero values group nodes, and removeDuplicates keeps one node per tag; 0 or a missing
    // value never groups.
    std::optional<qint64> tagId{};
    std::optional<qint64> devCount{};

    bool operator==(const NodeInfoEntity&) const = default;

    static constexpr const char* entityName = "NodeInfoEntity";
    static constexpr auto fields() {
        using E = NodeInfoEntity;
        return std::tuple{
            ENTITY_FIELD(E, nodeId),     ENTITY_FIELD(E, nodeName),    ENTITY_FIELD(E, nodeIP),
            ENTITY_FIELD(E, nodePort),   ENTITY_FIELD(E, udpPort),     ENTITY_FIELD(E, pingPort),
            ENTITY_FIELD(E, vipLevel),   ENTITY_FIELD(E, nodeType),    ENTITY_FIELD(E, nodeStatus),
            ENTITY_FIELD(E, vendorType), ENTITY_FIELD(E, weight),      ENTITY_FIELD(E, mill),
            ENTITY_FIELD(E, isPing),     ENTITY_FIELD(E, machineType), ENTITY_FIELD(E, tagId),
            ENTITY_FIELD(E, devCount)};
    }
};

// One area with its nodes; the node list opens the group when isExpansion is set.
struct AreaInfoEntity {
    std::optional<qint64> areaId{};
    std::optional<QString> areaName{};
    std::optional<QString> areaIconUrl{};
    // Selection reads only the first area's list, and it may replace a missing list with an empty
    // one.
    std::optional<QList<NodeInfoEntity>> nodes{};
    // Starts engaged with false, unlike the other members, which start empty.
    std::optional<bool> isExpansion = false;

    bool operator==(const AreaInfoEntity&) const = default;

    static constexpr const char* entityName = "AreaInfoEntity";
    static constexpr auto fields() {
        using E = AreaInfoEntity;
        return std::tuple{ENTITY_FIELD(E, areaId), ENTITY_FIELD(E, areaName),
                          ENTITY_FIELD(E, areaIconUrl), ENTITY_FIELD(E, nodes),
                          ENTITY_FIELD(E, isExpansion)};
    }
};

// Answer of the area list call.
struct ResultAreaEntity {
    // BestNodeSelector reads games in game mode and videoAll otherwise, with gameAll as the
    // catch-all set; it does not read videos.
    std::optional<QList<AreaInfoEntity>> games{};
    std::optional<QList<AreaInfoEntity>> videos{};
    std::optional<QList<AreaInfoEntity>> videoAll{};
    std::optional<QList<AreaInfoEntity>> gameAll{};

    bool operator==(const ResultAreaEntity&) const = default;

    static constexpr const char* entityName = "ResultAreaEntity";
    static constexpr auto fields() {
        using E = ResultAreaEntity;
        return std::tuple{ENTITY_FIELD(E, games), ENTITY_FIELD(E, videos),
                          ENTITY_FIELD(E, videoAll), ENTITY_FIELD(E, gameAll)};
    }
};

// One probe result; also the record exchanged with the engine's probe.
struct PingModelEntity {
    std::optional<qint64> nodeId{};
    std::optional<qint64> mill{};
    std::optional<QString> addr{};
    std::optional<QString> nodeIP{};
    std::optional<qint64> pingPort{};
    // Outside game mode, a result whose state equals PingBatchRunner::kStateFull is left out of
    // ranking but still goes into nodeMills.
    std::optional<qint64> state{};
    std::optional<qint64> vendorType{};
    std::optional<qint64> weight{};
    std::optional<qint64> type{};
    // A result with fewer than 3 samples ranks only as a weak candidate.
    std::optional<qint64> count{};
    // In video mode this breaks near ties between the top two results: the one with fewer devices
    // wins.
    std::optional<qint64> devCount{};

    bool operator==(const PingModelEntity&) const = default;

    static constexpr const char* entityName = "PingModelEntity";
    static constexpr auto fields() {
        using E = PingModelEntity;
        return std::tuple{
            ENTITY_FIELD(E, nodeId),     ENTITY_FIELD(E, mill),     ENTITY_FIELD(E, addr),
            ENTITY_FIELD(E, nodeIP),     ENTITY_FIELD(E, pingPort), ENTITY_FIELD(E, state),
            ENTITY_FIELD(E, vendorType), ENTITY_FIELD(E, weight),   ENTITY_FIELD(E, type),
            ENTITY_FIELD(E, count),      ENTITY_FIELD(E, devCount)};
    }
};

// A latency report; nodeMills holds one nested report per probed node.
struct ReqReportPingEntity {
    std::optional<qint64> nodeId{};
    std::optional<qint64> mill{};
    std::optional<QString> dst{};
    // makeReport never sets mode and always sets type to 0.
    std::optional<qint64> mode{};
    std::optional<qint64> type{};
    std::optional<qint64> count{};
    // Entries built by millEntry carry only nodeId, mill and count. The defaulted == compares
    // nested reports recursively.
    std::optional<QList<ReqReportPingEntity>> nodeMills{};

    bool operator==(const ReqReportPingEntity&) const = default;

    static constexpr const char* entityName = "ReqReportPingEntity";
    static constexpr auto fields() {
        using E = ReqReportPingEntity;
        return std::tuple{ENTITY_FIELD(E, nodeId),   ENTITY_FIELD(E, mill), ENTITY_FIELD(E, dst),
                          ENTITY_FIELD(E, mode),     ENTITY_FIELD(E, type), ENTITY_FIELD(E, count),
                          ENTITY_FIELD(E, nodeMills)};
    }
};
