#pragma once

#include "model/Entities.h"

#include <QCoroTask>
#include <QString>

// Request bodies sealed with AES-256-GCM under SHA-256 of a user id's decimal text, carried
// in a TRecordEntity as Base64 of nonce, ciphertext and tag.
class RequestSealing {
public:
    static QByteArray _generateKey(qint64 userId);
    static QString _aesEncrypt(const QString& text, qint64 userId);
    // The record around a sealed text, stamped with the current Unix second.
    static TRecordEntity sealedRecord(const QString& text, qint64 userId, QString n);
    // The given id, else the stored "userid", else the build's default id.
    static QCoro::Task<qint64> sealingUserId(qint64 userId);

    template <class E>
    static QCoro::Task<TRecordEntity> _encodeEntity(E record, qint64 userId = 0) {
        const QString text = toJsonText(record);
        const qint64 keyId = co_await sealingUserId(userId);
        co_return sealedRecord(text, keyId, QString());
    }
};
