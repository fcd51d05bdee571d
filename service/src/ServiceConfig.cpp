/*
 * Reads the JSON config file into a ServiceConfig. apiPorts, defaultUserId, guestProxyPassword and
 * devToken are required; every other field has a default. Relative paths, for stateDir and rule
 * file sources, are resolved against the config file's own directory rather than the working
 * directory. JSON parse and type errors are rethrown as std::runtime_error carrying the file name.
 */
#include "ServiceConfig.h"

#include "FileUtil.h"

#include <stdexcept>

namespace zsvc {

namespace {

std::filesystem::path resolve(const std::filesystem::path& base, const std::string& path) {
    const std::filesystem::path p(path);
    return p.is_absolute() ? p : base / p;
}

std::map<std::string, RuleFile> readRuleFiles(const Json& node,
                                              const std::filesystem::path& configDir) {
    std::map<std::string, RuleFile> files;
    for (const auto& [name, settings] : node.items()) {
        // Names become file names under the rules directory, so empty names, any slash or
        // backslash, and a leading dot are refused.
        if (name.empty() || name.find_first_of("/\\") != std::string::npos || name[0] == '.') {
            throw std::runtime_error("config: bad rule file name \"" + name + "\"");
        }
        RuleFile file;
        // When both keys are present, path wins; when neither is present, at() throws and the load
        // fails.
        if (settings.contains("path")) {
            file.source = resolve(configDir, settings.at("path").get<std::string>());
        } else {
            file.lines = settings.at("lines").get<std::vector<std::string>>();
        }
        files.emplace(name, std::move(file));
    }
    return files;
}

} // namespace

ServiceConfig ServiceConfig::load(const std::filesystem::path& file) {
    const auto text = readFile(file);
    if (!text) {
        throw std::runtime_error("config: cannot read " + file.string());
    }
    try {
        const Json j = Json::parse(*text);
        const auto configDir = std::filesystem::absolute(file).parent_path();
        ServiceConfig c;
        // Each port must be a JSON number that fits uint16_t; conversion errors surface as Json
        // exceptions caught below.
        c.apiPorts = j.at("apiPorts").get<std::vector<uint16_t>>();
        if (c.apiPorts.empty()) {
            throw std::runtime_error("config: apiPorts is empty");
        }
        // A servicePort of 0 makes the service server bind any free port.
        c.servicePort = j.value("servicePort", uint16_t{0});
        c.defaultUserId = j.at("defaultUserId").get<int64_t>();
        c.guestProxyPassword = j.at("guestProxyPassword").get<std::string>();
        c.devToken = j.at("devToken").get<std::string>();
        if (c.devToken.size() < 16) {
            throw std::runtime_error("config: devToken must have at least 16 characters");
        }
        // Defaults: tokens last 30 days (2,592,000 s), the guest trial 1 day, the registration
        // gift 3 days and codes 10 minutes, with three devices allowed.
        c.tokenLifetimeSeconds = j.value("tokenLifetimeSeconds", int64_t{30 * 86400});
        c.deviceLimit = j.value("deviceLimit", 3);
        c.guestTrialSeconds = j.value("guestTrialSeconds", int64_t{86400});
        c.registerGiftSeconds = j.value("registerGiftSeconds", int64_t{3 * 86400});
        c.codeLifetimeSeconds = j.value("codeLifetimeSeconds", int64_t{600});
        c.location = j.value("location", std::string());
        // The default lies in the system temp directory; it is absolute, so resolve leaves it
        // unchanged.
        const std::string stateDir = j.value(
            "stateDir", (std::filesystem::temp_directory_path() / "zarnith-service").string());
        c.stateDir = resolve(configDir, stateDir);
        c.baseInfo = j.value("baseInfo", Json::object());
        c.version = j.value("version", Json::object());
        c.plans = j.value("plans", Json::array());
        c.payTypes = j.value("payTypes", Json::array());
        c.areas = j.value("areas", Json::array());
        c.ruleFiles = readRuleFiles(j.value("ruleFiles", Json::object()), configDir);
        return c;
    } catch (const Json::exception& e) {
        throw std::runtime_error("config " + file.string() + ": " + e.what());
    }
}

} // namespace zsvc
