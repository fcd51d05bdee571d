/*
 * Holds the settings as one JSON object in memory. readStore loads it once from the file, and
 * writeStore saves it whole after each change; both run on the same one-thread pool. init shares
 * one pending open among callers that arrive together, and every read or write first awaits
 * isOpen, so a failed open leaves the defaults in place and the next call tries again. Keys that
 * StoreKeys marks as protected are sealed by ProtectedValue when stored and opened when read.
 * Typed getters give fixed defaults when a key is missing or holds another JSON type.
 */
#include "core/SpUtil.h"

#include "core/LoggerUtil.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>

namespace {

// What opening the store found on disk.
struct StoreContents {
    Json values = Json::object();
    ProtectedValue protector;
    QString error; // set when the store could not be opened
};

QString keyFilePath(const QString& storePath) {
    const QFileInfo store(storePath);
    // The key file sits beside the store: "settings.json" gives "settings.key" in the same folder.
    return store.dir().filePath(store.completeBaseName() + QStringLiteral(".key"));
}

// Keeps an unreadable store for inspection instead of overwriting it.
bool moveAside(const QString& path) {
    // The millisecond stamp gives two moves in the same second different names.
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString aside = path + QStringLiteral(".corrupt-") + stamp;
    if (!QFile::rename(path, aside))
        return false;
    LoggerUtil::e(
        QStringLiteral("SpUtil: unreadable store moved to %1, using defaults").arg(aside));
    return true;
}

StoreContents readStore(const QString& path) {
    StoreContents contents;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        contents.error = QStringLiteral("cannot create the folder of %1").arg(path);
        return contents;
    }
    QFile file(path);
    // A missing file is not an error: the store starts empty, and the key file is still read or
    // created.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            contents.error = QStringLiteral("%1: %2").arg(path, file.errorString());
            return contents;
        }
        const QByteArray text = file.readAll();
        file.close();
        // Parsing with exceptions off gives a discarded value for bad text instead of throwing; a
        // top-level array or number also counts as unreadable.
        contents.values = Json::parse(text.cbegin(), text.cend(), nullptr, false);
        if (contents.values.is_discarded() || !contents.values.is_object()) {
            contents.values = Json::object();
            // If the unreadable file cannot be renamed, the open fails, so a later save does not
            // overwrite it.
            if (!moveAside(path)) {
                contents.error =
                    QStringLiteral("%1 is unreadable and cannot be moved aside").arg(path);
                return contents;
            }
        }
    }
    contents.protector = ProtectedValue::fromKeyFile(keyFilePath(path));
    return contents;
}

bool writeStore(const QString& path, const QByteArray& text) {
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves the old file whole.
    const bool saved =
        file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
    if (!saved)
        LoggerUtil::e(QStringLiteral("SpUtil: cannot save %1: %2").arg(path, file.errorString()));
    return saved;
}

} // namespace

// An open that several first callers await together.
struct SpUtil::PendingOpen {
    QFuture<StoreContents> future;
    // Set by the first waiter that resumes, so the result is applied only once.
    bool handled = false;
};

SpUtil& SpUtil::instance() {
    static SpUtil store(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                        QStringLiteral("/settings.json"));
    return store;
}

SpUtil::SpUtil(QString filePath) : _filePath(std::move(filePath)) {
    // One thread runs reads and writes in the order they were submitted, so no save can run before
    // the open queued ahead of it.
    _disk.setMaxThreadCount(1);
}

SpUtil::~SpUtil() {
    _disk.waitForDone();
}

QCoro::Task<> SpUtil::init() {
    // Once the store is open, init does no more disk work.
    if (_initialised)
        co_return;
    // A caller that arrives while the read is still pending waits on the same future instead of
    // starting a second read.
    if (!_pendingOpen) {
        _pendingOpen = std::make_shared<PendingOpen>();
        _pendingOpen->future = QtConcurrent::run(&_disk, readStore, _filePath);
    }
    // This local copy keeps the PendingOpen alive after the first waiter to resume resets
    // _pendingOpen.
    const std::shared_ptr<PendingOpen> pending = _pendingOpen;
    StoreContents contents = co_await pending->future;
    // The first caller to resume takes the result for everyone waiting on it.
    if (pending->handled)
        co_return;
    pending->handled = true;
    // Cleared on failure too, so the next operation starts a fresh read.
    _pendingOpen.reset();
    // On failure _values and _protector keep their earlier contents and _initialised stays false.
    if (!contents.error.isEmpty()) {
        qWarning().noquote() << QStringLiteral("SpUtil初始化失败: ") + contents.error;
        co_return;
    }
    _values = std::move(contents.values);
    _protector = std::move(contents.protector);
    _initialised = true;
}

QCoro::Task<bool> SpUtil::isOpen() {
    co_await init();
    co_return _initialised;
}

const Json* SpUtil::find(const QString& key) const {
    const auto found = _values.find(key.toStdString());
    return found == _values.end() ? nullptr : &*found;
}

QString SpUtil::readText(const QString& key) const {
    const Json* value = find(key);
    if (!value || !value->is_string())
        return {};
    const QString text = QString::fromStdString(value->get<std::string>());
    // unprotect also returns unmarked text unchanged, so a protected key that holds plain text
    // still reads back.
    if (!StoreKeys::isProtected(key))
        return text;
    if (auto plain = _protector.unprotect(text))
        return *plain;
    // A sealed value that cannot be opened reads as empty, just like a missing key.
    LoggerUtil::e(QStringLiteral("SpUtil: the protected value of %1 cannot be opened").arg(key));
    return {};
}

QCoro::Task<QString> SpUtil::getString(QString key) {
    const bool open = co_await isOpen();
    if (!open)
        co_return QString();
    co_return readText(key);
}

QCoro::Task<qint64> SpUtil::getInt(QString key) {
    const bool open = co_await isOpen();
    if (!open)
        co_return 0;
    const Json* value = find(key);
    // A value of another type reads as 0; for example, the string "5" gives 0.
    co_return value && value->is_number_integer() ? value->get<qint64>() : 0;
}

QCoro::Task<bool> SpUtil::getBool(QString key) {
    const bool open = co_await isOpen();
    if (!open)
        co_return false;
    const Json* value = find(key);
    co_return value && value->is_boolean() && value->get<bool>();
}

QCoro::Task<std::optional<Json>> SpUtil::getObject(QString key) {
    const QString text = co_await getString(key);
    // Empty text gives nothing: a missing key, a closed store or a sealed value that cannot be
    // opened.
    if (text.isEmpty())
        co_return std::nullopt;
    Json object = Json::parse(text.toStdString(), nullptr, false);
    if (object.is_discarded() || !object.is_object())
        co_return std::nullopt;
    co_return object;
}

QCoro::Task<bool> SpUtil::putString(QString key, QString value) {
    const bool open = co_await isOpen();
    if (!open)
        co_return false;
    const std::optional<QString> text = storedText(key, value);
    // A protected key that cannot be sealed returns false, and nothing is changed in memory or on
    // disk.
    if (!text)
        co_return false;
    const bool saved = co_await store(std::move(key), text->toStdString());
    co_return saved;
}

std::optional<QString> SpUtil::storedText(const QString& key, const QString& value) const {
    if (!StoreKeys::isProtected(key))
        return value;
    try {
        // protect gives nothing when there is no key; any std::exception thrown while sealing is
        // logged below, and the value is then not saved.
        if (auto sealed = _protector.protect(value))
            return sealed;
        LoggerUtil::e(QStringLiteral("SpUtil: no protection key, %1 not saved").arg(key));
    } catch (const std::exception& error) {
        LoggerUtil::e(QStringLiteral("SpUtil: cannot protect %1: %2").arg(key, error.what()));
    }
    return std::nullopt;
}

QCoro::Task<bool> SpUtil::putInt(QString key, qint64 value) {
    // putInt and putBool skip storedText, so their values are stored unsealed even under a
    // protected key.
    return store(std::move(key), value);
}

QCoro::Task<bool> SpUtil::putBool(QString key, bool value) {
    return store(std::move(key), value);
}

QCoro::Task<bool> SpUtil::store(QString key, Json value) {
    const bool open = co_await isOpen();
    if (!open)
        co_return false;
    // Memory changes before the save is awaited, so a read right after sees the new value even if
    // the save fails.
    _values[key.toStdString()] = std::move(value);
    const bool saved = co_await persist();
    co_return saved;
}

QCoro::Task<bool> SpUtil::remove(QString key) {
    const bool open = co_await isOpen();
    if (!open)
        co_return false;
    // Removing a key that is not there counts as success and writes nothing.
    if (_values.erase(key.toStdString()) == 0)
        co_return true;
    const bool saved = co_await persist();
    co_return saved;
}

QCoro::Task<bool> SpUtil::persist() {
    // The snapshot is taken now. Because the disk thread keeps order, the last save queued writes
    // the newest state. Invalid UTF-8 is replaced instead of throwing.
    const QByteArray text =
        QByteArray::fromStdString(_values.dump(2, ' ', false, Json::error_handler_t::replace));
    const bool saved = co_await QtConcurrent::run(&_disk, writeStore, _filePath, text);
    co_return saved;
}

template <class E> QCoro::Task<std::optional<E>> SpUtil::getRecord(QString key) {
    const std::optional<Json> object = co_await getObject(key);
    // An empty object counts as no record.
    if (!object || object->empty())
        co_return std::nullopt;
    try {
        // Any std::exception thrown by fromJson is logged, and the call gives no record.
        co_return fromJson<E>(*object);
    } catch (const std::exception&) {
        LoggerUtil::e(QStringLiteral("SpUtil: the record under %1 is damaged").arg(key));
        co_return std::nullopt;
    }
}

QCoro::Task<int> SpUtil::getProxyMode() {
    const qint64 mode = co_await getInt(StoreKeys::proxyMode);
    // The stored 64-bit value is narrowed to int.
    co_return int(mode);
}

QCoro::Task<bool> SpUtil::setProxyMode(int mode) {
    return putInt(StoreKeys::proxyMode, mode);
}

QCoro::Task<bool> SpUtil::getSocialMode() {
    return getBool(StoreKeys::socialMode);
}

QCoro::Task<bool> SpUtil::setSocialMode() {
    return putBool(StoreKeys::socialMode, false);
}

QCoro::Task<QString> SpUtil::getPassword() {
    return getString(StoreKeys::password);
}

QCoro::Task<bool> SpUtil::setPassword(QString password) {
    return putString(StoreKeys::password, std::move(password));
}

QCoro::Task<bool> SpUtil::removePassword() {
    return remove(StoreKeys::password);
}

QCoro::Task<std::optional<UserInfoEntity>> SpUtil::getUserInfo() {
    return getRecord<UserInfoEntity>(StoreKeys::userInfo);
}

QCoro::Task<bool> SpUtil::setUserInfo(const UserInfoEntity& info) {
    return putObject(StoreKeys::userInfo, info);
}

QCoro::Task<bool> SpUtil::removeUserInfo() {
    return remove(StoreKeys::userInfo);
}

QCoro::Task<std::optional<BaseInfoEntity>> SpUtil::getBaseInfo() {
    return getRecord<BaseInfoEntity>(StoreKeys::baseInfo);
}

QCoro::Task<bool> SpUtil::setBaseInfo(const BaseInfoEntity& info) {
    return putObject(StoreKeys::baseInfo, info);
}

QCoro::Task<std::optional<VersionInfoEntity>> SpUtil::getVersionInfo() {
    return getRecord<VersionInfoEntity>(StoreKeys::versionInfo);
}

QCoro::Task<bool> SpUtil::setVersionInfo(const VersionInfoEntity& info) {
    return putObject(StoreKeys::versionInfo, info);
}
