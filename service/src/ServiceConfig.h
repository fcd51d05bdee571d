#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zsvc {

using Json = nlohmann::ordered_json;

// A rule file the service hands out: inline lines or a file next to the config.
struct RuleFile {
    std::vector<std::string> lines;
    std::optional<std::filesystem::path> source;
};

struct ServiceConfig {
    std::vector<uint16_t> apiPorts;
    uint16_t servicePort = 0;
    int64_t defaultUserId = 0;
    std::string guestProxyPassword;
    std::string devToken;
    int64_t tokenLifetimeSeconds = 0;
    int deviceLimit = 0;
    int64_t guestTrialSeconds = 0;
    int64_t registerGiftSeconds = 0;
    int64_t codeLifetimeSeconds = 0;
    std::string location;
    std::filesystem::path stateDir;

    Json baseInfo;
    Json version;
    Json plans;
    Json payTypes;
    Json areas;
    std::map<std::string, RuleFile> ruleFiles;

    // Throws std::runtime_error naming the bad field.
    static ServiceConfig load(const std::filesystem::path& file);
};

} // namespace zsvc
