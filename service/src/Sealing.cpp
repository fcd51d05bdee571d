/*
 * Seals and opens short texts with AES-256-GCM through OpenSSL's EVP interface, keyed by the
 * SHA-256 of a user id's decimal text. sealText draws a fresh random nonce on each call and
 * returns Base64 of nonce, ciphertext and tag joined together. openSealed splits the decoded bytes
 * at the same fixed offsets and returns text only when the tag verifies. Each call builds its own
 * cipher context, so calls share no state.
 */
#include "Sealing.h"

#include "Crypto.h"

#include <memory>
#include <openssl/evp.h>
#include <stdexcept>

namespace zsvc {

namespace {

// GCM's usual 96-bit nonce; openSealed uses this same size to find where the ciphertext starts.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The unique_ptr frees the context on every exit path, including the exceptions thrown by the
// callers.
CipherContext newContext() {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) {
        throw std::runtime_error("cipher context allocation failed");
    }
    return ctx;
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

} // namespace

std::string sealKeyFor(int64_t userId) {
    return sha256(std::to_string(userId));
}

std::string sealText(std::string_view plainText, int64_t userId) {
    const std::string key = sealKeyFor(userId);
    const std::string nonce = randomBytes(kNonceBytes);
    // GCM works as a stream mode, so the ciphertext is exactly as long as the plaintext and the
    // final call adds no bytes.
    std::string cipherText(plainText.size(), '\0');
    std::string tag(kTagBytes, '\0');
    auto ctx = newContext();
    int length = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), bytes(cipherText), &length, bytes(plainText),
                          static_cast<int>(plainText.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), bytes(cipherText) + length, &length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                            tag.data()) != 1) {
        throw std::runtime_error("AES-GCM encryption failed");
    }
    // Example: a 5-byte text becomes 12 + 5 + 16 = 33 bytes before Base64.
    return base64Encode(nonce + cipherText + tag);
}

std::optional<std::string> openSealed(std::string_view sealed, int64_t userId) {
    const auto raw = base64Decode(sealed);
    // Anything under 28 bytes cannot hold both nonce and tag; an empty plaintext seals to exactly
    // 28 bytes and still opens.
    if (!raw || raw->size() < kNonceBytes + kTagBytes) {
        return std::nullopt;
    }
    const std::string_view all(*raw);
    const std::string_view nonce = all.substr(0, kNonceBytes);
    const std::string_view cipherText =
        all.substr(kNonceBytes, all.size() - kNonceBytes - kTagBytes);
    // Copied into a mutable string because the tag control call takes a non-const pointer.
    std::string tag(all.substr(all.size() - kTagBytes));
    const std::string key = sealKeyFor(userId);
    std::string plainText(cipherText.size(), '\0');
    auto ctx = newContext();
    int length = 0;
    // The tag must be set before EVP_DecryptFinal_ex, the step that checks it; a wrong user id or
    // any altered byte fails there and yields nothing.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytes(plainText), &length, bytes(cipherText),
                          static_cast<int>(cipherText.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                            tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytes(plainText) + length, &length) != 1) {
        return std::nullopt;
    }
    return plainText;
}

} // namespace zsvc
