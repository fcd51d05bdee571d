#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zsvc {

// Raw 32-byte SHA-256 digest.
std::string sha256(std::string_view data);
std::string toHex(std::string_view bytes);
std::string randomBytes(std::size_t count);
std::string randomDigits(std::size_t count);

std::string base64Encode(std::string_view bytes);
// Strict standard alphabet with "=" padding; nothing for anything else.
std::optional<std::string> base64Decode(std::string_view text);

// Salted PBKDF2-SHA256 in the form "pbkdf2$<iterations>$<salt hex>$<hash hex>".
std::string hashPassword(std::string_view password);
bool verifyPassword(std::string_view password, std::string_view stored);

bool equalsConstantTime(std::string_view a, std::string_view b);

} // namespace zsvc
