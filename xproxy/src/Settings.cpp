/*
 * Reads the engine's settings from JSON and finds the settings file next to the shared library.
 * Input is applied to a copy, and settings change only when every present key is valid.
 */
#include "Settings.h"

#include <dlfcn.h>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace xproxy {

bool applySettingsJson(Settings& settings, std::string_view json) {
    // Parsing is set not to throw, so malformed text gives a non-object value and false.
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (!doc.is_object())
        return false;
    Settings next = settings;
    try {
        // value() keeps the current setting when a key is absent. It throws when the key holds the
        // wrong type, which is caught below.
        next.caFile = doc.value("caFile", next.caFile);
        for (auto [key, port] :
             {std::pair{"socksPort", &next.socksPort}, {"httpPort", &next.httpPort}}) {
            const int value = doc.value(key, int{*port});
            // Ports are read as int first so that out-of-range values are refused. {"socksPort":
            // 70000} returns false rather than wrapping.
            if (value < 0 || value > 65535)
                return false;
            *port = static_cast<uint16_t>(value);
        }
        next.heartbeatInterval =
            std::chrono::milliseconds(doc.value("heartbeatMs", next.heartbeatInterval.count()));
        next.heartbeatTimeout = std::chrono::milliseconds(
            doc.value("heartbeatTimeoutMs", next.heartbeatTimeout.count()));
        next.connectTimeout =
            std::chrono::milliseconds(doc.value("connectTimeoutMs", next.connectTimeout.count()));
        next.log = doc.value("log", next.log);
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    // All three durations must be positive; zero or a negative number refuses the whole input.
    if (next.heartbeatInterval.count() <= 0 || next.heartbeatTimeout.count() <= 0 ||
        next.connectTimeout.count() <= 0)
        return false;
    settings = std::move(next);
    return true;
}

std::string settingsFileBesideLibrary() {
    Dl_info info{};
    // dladdr on this function's own address names the shared object that holds it.
    // "lib/libxproxy.so" gives "lib/xproxy.json".
    if (dladdr(reinterpret_cast<void*>(&settingsFileBesideLibrary), &info) == 0 || !info.dli_fname)
        return {};
    return (std::filesystem::path(info.dli_fname).parent_path() / "xproxy.json").string();
}

} // namespace xproxy
