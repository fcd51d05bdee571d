#pragma once

#include "core/ProtectedValue.h"
#include "core/StoreKeys.h"
#include "model/Entities.h"
#include "model/Json.h"

#include <QCoroTask>
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <memory>
#include <optional>

// The client's small persistent state: a per-user JSON file of typed text,
// integer and true/false values. Reads give fixed defaults, never "missing".
// Writes update the in-memory view at once (a later read sees them even when
// the write was not awaited) and then replace the file atomically.
//
// Every operation first opens the store. If that fails the store runs on
// defaults (reads give "", 0, false or no record, writes give false) and the
// next operation tries again. Use it from one thread; it must outlive its
// pending operations, which the process-wide instance does.
class SpUtil {
public:
    static SpUtil& instance();

    explicit SpUtil(QString filePath);
    ~SpUtil();
    SpUtil(const SpUtil&) = delete;
    SpUtil& operator=(const SpUtil&) = delete;

    QCoro::Task<> init();

    QCoro::Task<QString> getString(QString key);
    QCoro::Task<qint64> getInt(QString key);
    QCoro::Task<bool> getBool(QString key);
    // The stored text as a JSON object; nothing when absent, empty or not an object.
    QCoro::Task<std::optional<Json>> getObject(QString key);

    QCoro::Task<bool> putString(QString key, QString value);
    QCoro::Task<bool> putInt(QString key, qint64 value);
    QCoro::Task<bool> putBool(QString key, bool value);
    template <class E> QCoro::Task<bool> putObject(const QString& key, const E& record) {
        return putString(key, toJsonText(record));
    }
    QCoro::Task<bool> remove(QString key);

    QCoro::Task<int> getProxyMode();
    QCoro::Task<bool> setProxyMode(int mode);
    QCoro::Task<bool> getSocialMode();
    // Nothing ever turns the social mode on, so this only records "off".
    QCoro::Task<bool> setSocialMode();
    QCoro::Task<QString> getPassword();
    QCoro::Task<bool> setPassword(QString password);
    QCoro::Task<bool> removePassword();
    QCoro::Task<std::optional<UserInfoEntity>> getUserInfo();
    QCoro::Task<bool> setUserInfo(const UserInfoEntity& info);
    QCoro::Task<bool> removeUserInfo();
    QCoro::Task<std::optional<BaseInfoEntity>> getBaseInfo();
    QCoro::Task<bool> setBaseInfo(const BaseInfoEntity& info);
    QCoro::Task<std::optional<VersionInfoEntity>> getVersionInfo();
    QCoro::Task<bool> setVersionInfo(const VersionInfoEntity& info);

private:
    struct PendingOpen;

    QCoro::Task<bool> isOpen();
    const Json* find(const QString& key) const;
    QString readText(const QString& key) const;
    // The form a value takes in the file: sealed for the secret keys.
    std::optional<QString> storedText(const QString& key, const QString& value) const;
    QCoro::Task<bool> store(QString key, Json value);
    QCoro::Task<bool> persist();
    template <class E> QCoro::Task<std::optional<E>> getRecord(QString key);

    QString _filePath;
    bool _initialised = false;
    Json _values = Json::object();
    ProtectedValue _protector;
    std::shared_ptr<PendingOpen> _pendingOpen;
    // One disk thread keeps the file writes in call order. Declared last so it
    // is joined before the rest goes away.
    QThreadPool _disk;
};
