#pragma once

#include <QByteArray>
#include <optional>

// AES-256-GCM with a fresh random nonce per message. The sealed form is
// nonce (12 bytes) | ciphertext | tag (16 bytes).
class AesGcm {
public:
    static constexpr int kKeySize = 32;
    static constexpr int kNonceSize = 12;
    static constexpr int kTagSize = 16;

    // Throws std::invalid_argument for a key that is not 32 bytes and
    // std::runtime_error when the crypto library fails.
    static QByteArray seal(const QByteArray& key32, const QByteArray& plaintext);
    // Gives nothing for a wrong key, a too short input or a tampered message.
    static std::optional<QByteArray> open(const QByteArray& key32, const QByteArray& sealed);
    // Throws std::runtime_error when the secure random source fails.
    static QByteArray randomBytes(int n);
    static QByteArray sha256(const QByteArray& data);
};
