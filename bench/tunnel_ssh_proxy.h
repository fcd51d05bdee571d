#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <cstdint>

// `ssh -N -D` through a private sshd on loopback, with throwaway host and client keys, as the
// yardstick for the engine's SOCKS5 port.
class SshSocksProxy {
public:
    // Throws std::runtime_error saying why ssh -D cannot run here.
    SshSocksProxy();
    ~SshSocksProxy();
    SshSocksProxy(const SshSocksProxy&) = delete;
    SshSocksProxy& operator=(const SshSocksProxy&) = delete;

    uint16_t socksPort() const { return socksPort_; }

private:
    QString path(const char* name) const { return dir_.filePath(QLatin1String(name)); }
    void makeKeys();
    void startServer(uint16_t port);
    void startClient(uint16_t serverPort);
    void stopAll();

    QTemporaryDir dir_;
    QProcess server_, client_;
    uint16_t socksPort_ = 0;
};
