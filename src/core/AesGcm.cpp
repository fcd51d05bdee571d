/*
 * Wraps OpenSSL's EVP interface for AES-256-GCM, a random source and SHA-256. Each cipher context
 * is freed automatically by the unique_ptr, even when a step throws. seal() lays out nonce,
 * ciphertext and tag in that order, and open() slices the same layout back apart, so a 10-byte
 * plaintext seals to 38 bytes.
 */
#include "core/AesGcm.h"

#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <stdexcept>

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw std::runtime_error("EVP_CIPHER_CTX_new failed");
    return context;
}

auto bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

auto bytes(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

void requireKey(const QByteArray& key) {
    if (key.size() != AesGcm::kKeySize)
        throw std::invalid_argument("AES-256-GCM needs a 32-byte key");
}

} // namespace

QByteArray AesGcm::seal(const QByteArray& key32, const QByteArray& plaintext) {
    requireKey(key32);
    const QByteArray nonce = randomBytes(kNonceSize);
    // GCM adds no padding, so the ciphertext is exactly as long as the plaintext, and the final
    // step writes nothing beyond it.
    QByteArray ciphertext(plaintext.size(), Qt::Uninitialized);
    QByteArray tag(kTagSize, Qt::Uninitialized);
    auto context = newContext();
    int length = 0;
    int finalLength = 0;
    // The steps short-circuit in order. The tag can only be read after the final step has
    // completed the encryption.
    const bool ok =
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key32), bytes(nonce)) ==
            1 &&
        EVP_EncryptUpdate(context.get(), bytes(ciphertext), &length, bytes(plaintext),
                          int(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), bytes(ciphertext) + length, &finalLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(tag)) == 1;
    if (!ok)
        throw std::runtime_error("AES-256-GCM encryption failed");
    return nonce + ciphertext + tag;
}

std::optional<QByteArray> AesGcm::open(const QByteArray& key32, const QByteArray& sealed) {
    // Anything shorter than the 28 bytes of nonce and tag cannot be split. Returning early also
    // keeps first(), sliced() and last() within bounds.
    if (key32.size() != kKeySize || sealed.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const QByteArray nonce = sealed.first(kNonceSize);
    const QByteArray ciphertext = sealed.sliced(kNonceSize, sealed.size() - kNonceSize - kTagSize);
    QByteArray tag = sealed.last(kTagSize);
    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    auto context = newContext();
    int length = 0;
    int finalLength = 0;
    const bool ok =
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes(key32), bytes(nonce)) ==
            1 &&
        EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, bytes(ciphertext),
                          int(ciphertext.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) == 1 &&
        EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + length, &finalLength) == 1;
    if (!ok)
        return std::nullopt;
    return plaintext;
}

QByteArray AesGcm::randomBytes(int n) {
    QByteArray result(n, Qt::Uninitialized);
    // A count of zero or less skips the random source and returns an empty array.
    if (n > 0 && RAND_bytes(bytes(result), n) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return result;
}

QByteArray AesGcm::sha256(const QByteArray& data) {
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(bytes(data), size_t(data.size()), bytes(digest));
    return digest;
}
