#pragma once

#include <filesystem>

namespace zsvc {

struct TlsFilesPaths {
    std::filesystem::path caCert;
    std::filesystem::path serverCert;
    std::filesystem::path serverKey;
};

// Reuses the test CA and the loopback server certificate in `dir`, creating
// them when any is missing. Keys are written owner-only.
TlsFilesPaths ensureTlsMaterial(const std::filesystem::path& dir);

} // namespace zsvc
