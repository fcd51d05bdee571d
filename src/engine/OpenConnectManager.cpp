/*
 * Drives the proxy engine: installs the bundled engine library into the data folder's libs
 * directory, then builds, starts, reconnects and stops the tunnel and sets domain rules, each as
 * an engine call on a worker. Tunnel-changing calls carry their attempt number through the exit
 * coordinator and the lifecycle queue. They run one at a time, and a newer attempt or an exit
 * supersedes them; stop passes only through the queue. Until loadLib succeeds, _libPath is empty:
 * build fails with StateError, and the other calls return their no-library result without starting
 * a worker. The process-code, cache and ping queries bypass the queue.
 */
#include "engine/OpenConnectManager.h"

#include "api/BuildConfig.h"
#include "core/DataFolder.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "core/LoggerUtil.h"
#include "core/SpUtil.h"
#include "engine/AppExitCoordinator.h"
#include "engine/EngineCalls.h"
#include "engine/EngineWorker.h"
#include "engine/StateError.h"
#include "platform/DeviceInfo.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <stdexcept>

namespace {

// Rule files the engine classifies traffic with, kept current in the libs folder.
const QString kVideoIpFile = QStringLiteral("videoip.mmdb");
const QString kGameIpFile = QStringLiteral("gameip.mmdb");
const QString kVideoDomainFile = QStringLiteral("videodomain.txt");
const QString kGameDomainFile = QStringLiteral("gamedomain.txt");

constexpr qint64 kGlobalMode = 2;
// Given by start and the process-code query when no library is installed; startConnectLib treats
// any non-zero start result as not ready.
constexpr qint64 kNoLibraryCode = 1;
// What getProcessCode reports when the query fails.
constexpr qint64 kUnknownProcessCode = 0;

// For folder "data" and name "libs" this gives "data/libs", with the platform's native separators.
QString joinPath(const QString& folder, const QString& name) {
    return QDir::toNativeSeparators(QDir(folder).filePath(name));
}

// Requires an id, a non-blank IP and a port within 1..65535; a port of 0 or 70000 fails.
bool isValidNode(const NodeInfoEntity& node) {
    return node.nodeId && node.nodeIP && !node.nodeIP->trimmed().isEmpty() && node.nodePort &&
           *node.nodePort >= 1 && *node.nodePort <= 65535;
}

// Older releases stored the global mode as 20 or 21.
qint64 engineMode(qint64 storedMode) {
    // Stored 20 or 21 both become 2; any other value, such as 1, passes unchanged.
    return storedMode == 20 || storedMode == 21 ? kGlobalMode : storedMode;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    // Written aside and renamed into place: a crash never leaves half a library, and a copy
    // still mapped by a running engine keeps its old file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
}

// Reads the whole asset into memory; an asset that cannot be opened throws with Qt's error text.
QByteArray readAsset(const QString& asset) {
    QFile file(asset);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(
            QStringLiteral("Cannot read %1: %2").arg(asset, file.errorString()).toStdString());
    return file.readAll();
}

// Runs one engine call on a worker; without an installed library no worker starts and the
// call gives `noLibraryResult`.
template <class R, class Call>
QCoro::Task<R> callEngine(QString libraryPath, R noLibraryResult, Call call) {
    // An empty path means loadLib has not succeeded; the fallback is returned without leaving the
    // calling thread.
    if (libraryPath.isEmpty())
        co_return noLibraryResult;
    // R(...) converts the engine's return to the declared type, for example intptr_t to qint64 or
    // QString to std::optional<QString>, so the fallback and the engine result share one type.
    auto result = EngineWorker::run([libraryPath, call] { return R(call(libraryPath)); });
    co_return co_await std::move(result);
}

// The same for calls without a result; without a library the call does nothing.
template <class Call> QCoro::Task<> callEngine(QString libraryPath, Call call) {
    if (libraryPath.isEmpty())
        co_return;
    auto done = EngineWorker::run([libraryPath, call] { call(libraryPath); });
    co_await std::move(done);
}

// A superseded stop or rule call has nothing left to do, so it simply ends.
QCoro::Task<> ignoreSuperseded(QCoro::Task<> call) {
    // Only ConnectionSuperseded is swallowed; engine errors and StateError still reach the caller.
    try {
        co_await std::move(call);
    } catch (const ConnectionSuperseded&) {
    }
}

} // namespace

OpenConnectManager::OpenConnectManager(SpUtil& store, AppExitCoordinator& exitCoordinator,
                                       QString dataFolder, QString libraryAsset, QObject* parent)
    : QObject(parent), _store(store), _exitCoordinator(exitCoordinator),
      _dataFolder(std::move(dataFolder)), _libraryAsset(std::move(libraryAsset)) {}

// The shared manager, built on first use over the shared store and exit coordinator.
OpenConnectManager& OpenConnectManager::instance() {
    static OpenConnectManager manager(SpUtil::instance(), AppExitCoordinator::instance(),
                                      DataFolder::path());
    return manager;
}

QString OpenConnectManager::libsFolder() const {
    return joinPath(_dataFolder, QStringLiteral("libs"));
}

// Copies the bundled asset into the libs folder on a worker, creating the folder first. Any
// failure propagates and leaves _libPath as it was.
QCoro::Task<> OpenConnectManager::loadLib() {
    const QString folder = libsFolder();
    const QString path = joinPath(folder, kLibraryFileName);
    const QString asset = _libraryAsset;
    const QPointer<OpenConnectManager> self(this);
    auto installed = EngineWorker::run([folder, path, asset] {
        if (!DataFolder::ensure(folder))
            throw std::runtime_error(QStringLiteral("Cannot create %1").arg(folder).toStdString());
        writeFile(path, readAsset(asset));
    });
    co_await std::move(installed);
    // The manager may have gone while the worker ran, and _libPath must not be written then.
    if (!self)
        co_return;
    // Set only once the copy is on disk; calls queued earlier keep the empty path they captured.
    _libPath = path;
    LoggerUtil::e(QStringLiteral("_libPath ") + path);
}

QCoro::Task<qint64> OpenConnectManager::openConnectLib(NodeInfoEntity node, qint64 attempt) {
    // Clears readiness at once, before the build waits for its turn; an older attempt number
    // leaves it untouched.
    _lifecycle.clearReady(attempt);
    // The library path and the libs folder are captured when the call is queued, not when its turn
    // comes.
    std::function<QCoro::Task<qint64>()> call = [store = &_store, path = _libPath,
                                                 folder = libsFolder(),
                                                 node] { return build(store, path, folder, node); };
    return _exitCoordinator.runQueued<qint64>(_lifecycle, std::move(call), attempt);
}

// Runs at its turn in the queue. It checks the library and the node before reading the store, then
// gathers the values and calls buildProxy on a worker, whose code becomes the result.
QCoro::Task<qint64> OpenConnectManager::build(SpUtil* store, QString libraryPath,
                                              QString libsFolder, NodeInfoEntity node) {
    if (libraryPath.isEmpty())
        throw StateError("xproxy library has not been loaded");
    if (!isValidNode(node))
        throw std::invalid_argument("Invalid proxy node");
    const std::optional<UserInfoEntity> user = co_await store->getUserInfo();
    // A missing user, a missing name or a name of only spaces all fail here.
    if (!user || !user->userName || user->userName->trimmed().isEmpty())
        throw StateError("Proxy user information is unavailable");
    auto gathered = buildValues(store, libsFolder, node, *user->userName);
    const ProxyBuildValues values = co_await std::move(gathered);
    auto built = EngineWorker::run(
        [libraryPath, values] { return EngineCalls::buildProxy(libraryPath, values); });
    co_return co_await std::move(built);
}

QCoro::Task<ProxyBuildValues> OpenConnectManager::buildValues(SpUtil* store, QString libsFolder,
                                                              NodeInfoEntity node,
                                                              QString userName) {
    ProxyBuildValues values;
    values.nodeAddress = QStringLiteral("openc://%1:%2").arg(*node.nodeIP).arg(*node.nodePort);
    values.nodeId = QString::number(*node.nodeId);
    values.userName = userName;
    values.password = co_await store->getPassword();
    // An empty stored password is replaced by the build configuration's fallback.
    if (values.password.isEmpty())
        values.password = BuildConfig::instance().fallbackProxyPassword;
    values.logLevel = QStringLiteral("debug");
    values.videoIpPath = joinPath(libsFolder, kVideoIpFile);
    values.gameIpPath = joinPath(libsFolder, kGameIpFile);
    values.videoDomainPath = joinPath(libsFolder, kVideoDomainFile);
    values.gameDomainPath = joinPath(libsFolder, kGameDomainFile);
    values.deviceId = DeviceInfo::instance().machineId();
    values.osName = DeviceInfo::instance().productName();
    // A node without a UDP port passes 0.
    values.udpPort = static_cast<std::int32_t>(node.udpPort.value_or(0));
    // A stored mode of 20 or 21 reaches the engine as 2.
    values.mode = static_cast<std::int32_t>(engineMode(co_await store->getProxyMode()));
    co_return values;
}

// Marks the attempt as starting, runs start at its turn, then records readiness. Only a start
// result of 0 counts as ready; without a library start gives 1, so the attempt ends not ready.
// finishStart does nothing for an attempt that is no longer current.
QCoro::Task<qint64> OpenConnectManager::startConnectLib(qint64 attempt) {
    _lifecycle.beginStart(attempt);
    std::function<QCoro::Task<qint64>()> call = [path = _libPath] {
        return callEngine<qint64>(path, kNoLibraryCode, &EngineCalls::start);
    };
    const QPointer<OpenConnectManager> self(this);
    qint64 result = 0;
    try {
        auto started = _exitCoordinator.runQueued<qint64>(_lifecycle, std::move(call), attempt);
        result = co_await std::move(started);
    } catch (...) {
        if (self)
            self->_lifecycle.finishStart(attempt, false);
        throw;
    }
    if (self)
        _lifecycle.finishStart(attempt, result == 0);
    co_return result;
}

QCoro::Task<> OpenConnectManager::stopConnectLib(std::optional<qint64> attempt) {
    // With no attempt given, the current attempt loses readiness and the queue never supersedes
    // this stop.
    _lifecycle.clearReady(attempt.value_or(_lifecycle.current()));
    // Not guarded by the exit coordinator: the exit sequence itself stops through here.
    std::function<QCoro::Task<>()> call = [path = _libPath] {
        return callEngine(path, &EngineCalls::stop);
    };
    return ignoreSuperseded(_lifecycle.run<void>(std::move(call), attempt));
}

// Unlike stop and the rule calls, a superseded reconnect reaches the caller as
// ConnectionSuperseded.
QCoro::Task<> OpenConnectManager::reconnConnectLib(qint64 attempt) {
    std::function<QCoro::Task<>()> call = [path = _libPath] {
        return callEngine(path, &EngineCalls::reconn);
    };
    return _exitCoordinator.runQueued<void>(_lifecycle, std::move(call), attempt);
}

QCoro::Task<> OpenConnectManager::setDomainRule(QString rule, bool flag, qint64 attempt) {
    // The rule and flag are captured by value, so they stay valid until the worker runs.
    std::function<QCoro::Task<>()> call = [path = _libPath, rule, flag] {
        return callEngine(path, [rule, flag](const QString& libraryPath) {
            EngineCalls::setDomainRule(libraryPath, rule, flag);
        });
    };
    return ignoreSuperseded(_exitCoordinator.runQueued<void>(_lifecycle, std::move(call), attempt));
}

// Not queued, so it may run while a tunnel call is in progress. Without a library it gives 1; any
// failure gives 0.
QCoro::Task<qint64> OpenConnectManager::getProcessCode() {
    const QString path = _libPath;
    try {
        auto code = callEngine<qint64>(path, kNoLibraryCode, &EngineCalls::queryProcessCode);
        co_return co_await std::move(code);
    } catch (...) {
        co_return kUnknownProcessCode;
    }
}

QCoro::Task<std::optional<QString>> OpenConnectManager::getCacheDst() {
    // Gives nullopt without a library; otherwise the engine's text, which is empty when the engine
    // returned null. Failures propagate.
    return callEngine<std::optional<QString>>(_libPath, std::nullopt, &EngineCalls::getCacheDst);
}

// Uses the path the caller passes rather than _libPath. Without a library it gives nullopt, while
// any failure gives an empty string, so the two cases stay apart.
QCoro::Task<std::optional<QString>> OpenConnectManager::doPing2Path(QString request,
                                                                    QString libraryPath) {
    try {
        auto reply = callEngine<std::optional<QString>>(
            libraryPath, std::nullopt,
            [request](const QString& path) { return EngineCalls::doping(path, request); });
        co_return co_await std::move(reply);
    } catch (...) {
        co_return QString();
    }
}

qint64 OpenConnectManager::beginAttempt() {
    const qint64 attempt = _lifecycle.beginAttempt();
    // The new number is announced both by the lifecycle's attemptChanged signal and on the event
    // bus.
    EventBus::instance().emit(Events::connectionAttemptChanged, attempt);
    return attempt;
}

qint64 OpenConnectManager::currentAttempt() const {
    return _lifecycle.current();
}

bool OpenConnectManager::isCurrentAttempt(qint64 attempt) const {
    // Once an exit was requested, no attempt counts as current.
    return !_exitCoordinator.isExiting() && attempt == _lifecycle.current();
}

bool OpenConnectManager::isStarting() const {
    // True only while the current attempt is between beginStart and finishStart; beginAttempt
    // clears any older starting mark, so an older start reads false.
    return _lifecycle.startingAttempt() == _lifecycle.current();
}

bool OpenConnectManager::canSelectNode() const {
    // Readiness is set only by a current start that returned 0. A new attempt, a build, a start
    // beginning or a stop clears it.
    return !_exitCoordinator.isExiting() && _lifecycle.isReady();
}
