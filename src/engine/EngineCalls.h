#pragma once

#include <QString>
#include <array>
#include <cstdint>

// Everything `buildProxy` receives, in the engine's argument order.
struct ProxyBuildValues {
    QString nodeAddress;
    QString nodeId;
    QString userName;
    QString password;
    QString logLevel;
    QString videoIpPath;
    QString gameIpPath;
    QString videoDomainPath;
    QString gameDomainPath;
    QString deviceId;
    QString osName;
    std::int32_t udpPort = 0;
    std::int32_t flag = 1;
    std::int32_t mode = 0;

    std::array<QString, 11> texts() const;
};

// Blocking calls into the engine library at `libraryPath`. Each one opens the library itself,
// so they are meant for a background worker and never for the interface thread.
namespace EngineCalls {

std::intptr_t buildProxy(const QString& libraryPath, const ProxyBuildValues& values);
std::intptr_t start(const QString& libraryPath);
void stop(const QString& libraryPath);
void reconn(const QString& libraryPath);
void setDomainRule(const QString& libraryPath, const QString& rule, bool flag);
std::intptr_t queryProcessCode(const QString& libraryPath);
QString getCacheDst(const QString& libraryPath);
QString doping(const QString& libraryPath, const QString& request);

} // namespace EngineCalls
