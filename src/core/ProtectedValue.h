#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Keeps secrets of the settings file sealed (AES-256-GCM) under a per-user
// random key that lives in an owner-only file beside the store. A sealed value
// is the marker followed by the Base64 of the sealed bytes.
class ProtectedValue {
public:
    static constexpr auto kMarker = "protected:v1:";

    ProtectedValue() = default;
    explicit ProtectedValue(QByteArray key32);

    // Reads the key file, or writes a fresh key when the file is missing or
    // damaged. Gives a box without a key when neither works. Touches the disk.
    static ProtectedValue fromKeyFile(const QString& path);

    static bool isProtected(const QString& stored);
    bool hasKey() const { return !_key.isEmpty(); }

    // Gives nothing when there is no key.
    std::optional<QString> protect(const QString& plain) const;
    // An unmarked value comes back unchanged; a marked one that cannot be
    // opened (other key, damaged text) gives nothing.
    std::optional<QString> unprotect(const QString& stored) const;

private:
    QByteArray _key;
};
