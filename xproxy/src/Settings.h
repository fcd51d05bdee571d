#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace xproxy {

// The engine's own settings: from "xproxy.json" beside the library and xproxySetConfig.
struct Settings {
    std::string caFile;
    uint16_t socksPort = 0;
    uint16_t httpPort = 0;
    std::chrono::milliseconds heartbeatInterval{10000};
    std::chrono::milliseconds heartbeatTimeout{30000};
    std::chrono::milliseconds connectTimeout{5000};
    bool log = false;
};

// Applies the keys present in json; false (settings untouched) for malformed input.
bool applySettingsJson(Settings& settings, std::string_view json);

// "xproxy.json" in the folder of the library that holds this code, or "" when unknown.
std::string settingsFileBesideLibrary();

} // namespace xproxy
