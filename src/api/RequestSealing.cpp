/*
 * Seals JSON request bodies with a key derived from a user id. For example, id 42 gives SHA-256 of
 * the text "42", which is the 32 bytes AES-256 needs. Each call draws a fresh nonce, so the same
 * text seals to different Base64 each time.
 */
#include "api/RequestSealing.h"

#include "api/BuildConfig.h"
#include "core/AesGcm.h"
#include "core/SpUtil.h"
#include "core/StoreKeys.h"

#include <QDateTime>

QByteArray RequestSealing::_generateKey(qint64 userId) {
    return AesGcm::sha256(QByteArray::number(userId));
}

QString RequestSealing::_aesEncrypt(const QString& text, qint64 userId) {
    return QString::fromLatin1(AesGcm::seal(_generateKey(userId), text.toUtf8()).toBase64());
}

TRecordEntity RequestSealing::sealedRecord(const QString& text, qint64 userId, QString n) {
    TRecordEntity record;
    record.data = _aesEncrypt(text, userId);
    record.n = std::move(n);
    record.timestamp = QDateTime::currentSecsSinceEpoch();
    return record;
}

QCoro::Task<qint64> RequestSealing::sealingUserId(qint64 userId) {
    // Zero means that no id was given and is never used as a key source while another is
    // available.
    if (userId != 0)
        co_return userId;
    const qint64 stored = co_await SpUtil::instance().getInt(StoreKeys::userid);
    co_return stored != 0 ? stored : BuildConfig::instance().defaultUserId;
}
