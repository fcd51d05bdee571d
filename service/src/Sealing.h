#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zsvc {

// AES-256-GCM under SHA-256 of the user id's decimal text; the sealed form is
// Base64(nonce 12 || ciphertext || tag 16), no associated data.
std::string sealKeyFor(int64_t userId);
std::string sealText(std::string_view plainText, int64_t userId);
// Nothing when the text is not Base64, too short, or fails authentication.
std::optional<std::string> openSealed(std::string_view sealed, int64_t userId);

} // namespace zsvc
