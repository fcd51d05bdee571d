#pragma once

#include "engine/ConnectionLifecycle.h"
#include "model/Entities.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

class AppExitCoordinator;
class SpUtil;
struct ProxyBuildValues;

// The only code that touches the native engine: installs the library, gathers what a build
// needs, runs every engine call on a worker of its own, and hands out connection attempts.
class OpenConnectManager : public QObject {
    Q_OBJECT

public:
    static inline const QString kLibraryAsset = QStringLiteral(":/assets/libs/libxproxy.so");
    static inline const QString kLibraryFileName = QStringLiteral("libxproxy.so");

    // `dataFolder` receives the "libs" folder; `libraryAsset` is the file installed there.
    OpenConnectManager(SpUtil& store, AppExitCoordinator& exitCoordinator, QString dataFolder,
                       QString libraryAsset = kLibraryAsset, QObject* parent = nullptr);

    static OpenConnectManager& instance();

    // The installed library; empty until loadLib has finished.
    QString libPath() const { return _libPath; }
    ConnectionLifecycle& lifecycle() { return _lifecycle; }

    // Copies the library asset over any earlier copy and records its path.
    QCoro::Task<> loadLib();

    // 0 when the engine was built for `node`, another value is the engine's error code.
    QCoro::Task<qint64> openConnectLib(NodeInfoEntity node, qint64 attempt);
    // 0 when the tunnel runs; 1 without a library.
    QCoro::Task<qint64> startConnectLib(qint64 attempt);
    QCoro::Task<> stopConnectLib(std::optional<qint64> attempt = {});
    QCoro::Task<> reconnConnectLib(qint64 attempt);
    QCoro::Task<> setDomainRule(QString rule, bool flag, qint64 attempt);
    // The engine state; 1 without a library, 0 when the engine cannot be asked.
    QCoro::Task<qint64> getProcessCode();
    // The destinations visited since the last call, "|"-separated; nothing without a library.
    QCoro::Task<std::optional<QString>> getCacheDst();
    // The engine's probe reply for `request`; nothing without a library, "" when probing failed.
    static QCoro::Task<std::optional<QString>> doPing2Path(QString request, QString libraryPath);

    // Starts a new attempt and announces it on the event bus.
    qint64 beginAttempt();
    qint64 currentAttempt() const;
    // Whether `attempt` is the newest one and the application is not exiting.
    bool isCurrentAttempt(qint64 attempt) const;
    bool isStarting() const;
    bool canSelectNode() const;

private:
    QString libsFolder() const;
    static QCoro::Task<qint64> build(SpUtil* store, QString libraryPath, QString libsFolder,
                                     NodeInfoEntity node);
    static QCoro::Task<ProxyBuildValues> buildValues(SpUtil* store, QString libsFolder,
                                                     NodeInfoEntity node, QString userName);

    SpUtil& _store;
    AppExitCoordinator& _exitCoordinator;
    ConnectionLifecycle _lifecycle;
    const QString _dataFolder;
    const QString _libraryAsset;
    QString _libPath;
};
