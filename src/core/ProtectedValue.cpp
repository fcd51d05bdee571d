#include "core/ProtectedValue.h"

#include "core/AesGcm.h"

#include <QFile>
#include <QSaveFile>

namespace {

const QLatin1String kMarkerText(ProtectedValue::kMarker);

std::optional<QByteArray> writeNewKey(const QString& path) {
    QByteArray key;
    try {
        key = AesGcm::randomBytes(AesGcm::kKeySize);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    // Owner-only before the key bytes are written, so no other user can ever read them.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(key) != key.size() || !file.commit())
        return std::nullopt;
    return key;
}

} // namespace

ProtectedValue::ProtectedValue(QByteArray key32) : _key(std::move(key32)) {}

ProtectedValue ProtectedValue::fromKeyFile(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray key = file.readAll();
        if (key.size() == AesGcm::kKeySize)
            return ProtectedValue(key);
        // A damaged key opens nothing any more, so a fresh one loses nothing.
    } else if (file.exists()) {
        // It may still hold the right key (a permission problem): leave it alone.
        return {};
    }
    if (auto key = writeNewKey(path))
        return ProtectedValue(*key);
    return {};
}

bool ProtectedValue::isProtected(const QString& stored) {
    return stored.startsWith(kMarkerText);
}

std::optional<QString> ProtectedValue::protect(const QString& plain) const {
    if (!hasKey())
        return std::nullopt;
    const QByteArray sealed = AesGcm::seal(_key, plain.toUtf8());
    return kMarkerText + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> ProtectedValue::unprotect(const QString& stored) const {
    if (!isProtected(stored))
        return stored;
    if (!hasKey())
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        stored.sliced(kMarkerText.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const auto plain = AesGcm::open(_key, *decoded);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}
