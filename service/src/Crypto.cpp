/*
 * Provides hashing, encoding and randomness helpers built on OpenSSL: SHA-256, hex, Base64, random
 * bytes and digits, and salted PBKDF2 password hashes. hashPassword draws a fresh salt and writes
 * the iteration count, salt and hash into one dollar-separated string. verifyPassword splits that
 * string, recomputes with the stored salt and count and compares in constant time. Failures of the
 * hashing or random calls throw std::runtime_error; malformed input to the decoders yields an
 * empty optional.
 */
#include "Crypto.h"

#include <charconv>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <vector>

namespace zsvc {

namespace {

// Only new hashes use this count; verifyPassword uses whatever count a stored hash names, so
// changing it keeps older hashes valid.
constexpr int kPbkdf2Iterations = 100000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
    // Output length is fixed at kHashBytes, 32 bytes, the SHA-256 size.
    std::string out(kHashBytes, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
    return out;
}

std::optional<std::string> fromHex(std::string_view hex) {
    // Odd lengths can't form whole bytes; e.g. "abc" fails, while "0aff" gives bytes 0x0a and
    // 0xff.
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // from_chars must consume both characters, so "0g" stops after one and is rejected.
        if (ec != std::errc() || end != hex.data() + i + 2) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(value));
    }
    return out;
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

} // namespace

std::string sha256(std::string_view data) {
    std::string out(kHashBytes, '\0');
    unsigned int length = 0;
    // length is filled in but unused: the SHA-256 output is always 32 bytes.
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &length,
                   EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return out;
}

std::string toHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first; e.g. byte 0xa3 becomes "a3".
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 0x0f]);
    }
    return out;
}

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random source failed");
    }
    return out;
}

std::string randomDigits(std::size_t count) {
    std::string out;
    const std::string bytes = randomBytes(count);
    for (unsigned char c : bytes) {
        // Each random byte becomes one digit, taken modulo 10.
        out.push_back(static_cast<char>('0' + c % 10));
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    // Four characters for each started group of three bytes; e.g. 5 bytes give 4*((5+2)/3) = 8.
    // The string is then cut to the count actually written.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // At most two trailing '=' count as padding; any further '=' then fails the alphabet check.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    // Only the non-padding characters are checked, so an '=' anywhere else is rejected.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!isBase64Char(text[i])) {
            return std::nullopt;
        }
    }
    // EVP_DecodeBlock writes 3 bytes for every 4 characters, padding included, so the padding
    // count is removed afterwards; e.g. "TWE=" decodes 3 bytes, cut to 2.
    std::string out(3 * text.size() / 4, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written) - padding);
    return out;
}

std::string hashPassword(std::string_view password) {
    const std::string salt = randomBytes(kSaltBytes);
    // Gives "pbkdf2$100000$" followed by 32 hex characters of salt, a '$', and 64 hex characters
    // of hash.
    return "pbkdf2$" + std::to_string(kPbkdf2Iterations) + "$" + toHex(salt) + "$" +
           toHex(pbkdf2(password, salt, kPbkdf2Iterations));
}

bool verifyPassword(std::string_view password, std::string_view stored) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Splits on every '$' and keeps the rest after the last one as the final part, so a
    // well-formed string gives exactly four parts.
    for (std::size_t pos; (pos = stored.find('$', start)) != std::string_view::npos;
         start = pos + 1) {
        parts.push_back(stored.substr(start, pos - start));
    }
    parts.push_back(stored.substr(start));
    if (parts.size() != 4 || parts[0] != "pbkdf2") {
        return false;
    }
    int iterations = 0;
    // A non-numeric count leaves iterations at 0, which the check below rejects.
    std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    const auto salt = fromHex(parts[2]);
    const auto expected = fromHex(parts[3]);
    if (iterations <= 0 || !salt || !expected) {
        return false;
    }
    // The recomputed hash is always kHashBytes long, so a stored hash of any other length fails
    // the size check.
    return equalsConstantTime(pbkdf2(password, *salt, iterations), *expected);
}

bool equalsConstantTime(std::string_view a, std::string_view b) {
    // Lengths are compared first; only equal-length contents go through the constant-time
    // comparison.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace zsvc
