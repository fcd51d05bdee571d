#pragma once

#include <QProcess>
#include <cstdint>

// The engine running in tunnel_engine_host, in global mode through a loopback node.
class EngineProcess {
public:
    // Throws std::runtime_error when the tunnel does not come up.
    EngineProcess(const QString& hostProgram, const QString& library, uint16_t nodePort,
                  uint16_t udpPort, const QString& caFile);
    ~EngineProcess();
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    uint16_t socksPort() const { return socksPort_; }
    // VmRSS of the host process.
    int64_t residentBytes() const;

private:
    QProcess process_;
    uint16_t socksPort_ = 0;
};
