/*
 * Runs a SOCKS proxy built from two child processes. The first is sshd on a loopback port with a
 * generated config. The second is an ssh client that logs into it with a fresh key pair and opens
 * a dynamic forward on a second loopback port. The constructor goes in a fixed order: keys in the
 * temporary folder, then sshd and a wait until it accepts, then the SOCKS port, the client, and a
 * wait on that port. Any failure throws std::runtime_error with the reason, after stopping
 * whichever child already runs.
 */
#include "tunnel_ssh_proxy.h"

#include "tunnel_client.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Every failure in this file ends here, so the text passed in becomes the message of the
// std::runtime_error that callers catch.
[[noreturn]] void fail(const QString& why) {
    throw std::runtime_error(why.toStdString());
}

// Looks on PATH first, then in the two sbin folders, which PATH may not include. Throws only if
// neither search finds the program.
QString program(const QString& name) {
    const auto found = QStandardPaths::findExecutable(name);
    if (!found.isEmpty())
        return found;
    const auto sbin = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/local/sbin"});
    if (sbin.isEmpty())
        fail(name + " is not installed (scripts/bench-tunnel installs it)");
    return sbin;
}

// A port that was free a moment ago; ssh takes ports by number only.
uint16_t freePort() {
    // Binding to port 0 makes the kernel choose a free loopback port, which getsockname reads
    // back. The socket is closed right away so that the child process can bind that same number.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    close(fd);
    if (!bound)
        fail(QStringLiteral("no free loopback port"));
    return ntohs(address.sin_port);
}

// Waits at most 30 s. A timeout and a non-zero exit code both throw with whatever the program
// wrote to stderr.
void run(const QString& name, const QStringList& args) {
    QProcess process;
    process.start(program(name), args);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        fail(name + " failed: " + QString::fromLocal8Bit(process.readAllStandardError()));
}

// Waits until port accepts connections, failing as soon as process ends.
void awaitListening(QProcess& process, uint16_t port) {
    const auto name = QFileInfo(process.program()).fileName();
    // 200 attempts with a 50 ms wait between them give the 10 s quoted below. A probe that
    // connects returns at once. A probe whose BenchSocket throws runtime_error just moves on to
    // the wait.
    for (int attempt = 0; attempt < 200; ++attempt) {
        try {
            BenchSocket probe(port);
            return;
        } catch (const std::runtime_error&) {
        }
        // Also the pause between attempts; without an event loop only this notices an exit.
        if (process.waitForFinished(50))
            fail(name +
                 " stopped: " + QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
    }
    fail(name + " did not listen on port " + QString::number(port) + " within 10 s");
}

// A child that never started or has already ended is left alone. Otherwise it gets terminate and 3
// s to exit, then kill and 1 s more.
void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
    }
}

} // namespace

// The SOCKS port is picked only after sshd listens, and it is passed to the client, because ssh -D
// binds that port itself.
SshSocksProxy::SshSocksProxy() {
    if (!dir_.isValid())
        fail(QStringLiteral("no temporary folder"));
    try {
        makeKeys();
        const auto serverPort = freePort();
        startServer(serverPort);
        awaitListening(server_, serverPort);
        socksPort_ = freePort();
        startClient(serverPort);
        awaitListening(client_, socksPort_);
    } catch (...) {
        // A throwing constructor gets no destructor call, so the children started so far are
        // stopped here before the exception goes on.
        stopAll();
        throw;
    }
}

SshSocksProxy::~SshSocksProxy() {
    stopAll();
}

void SshSocksProxy::stopAll() {
    stop(client_);
    stop(server_);
}

void SshSocksProxy::makeKeys() {
    // -N with an empty string gives keys without a passphrase, which BatchMode ssh needs. -f names
    // the private key file, and ssh-keygen writes the .pub file next to it.
    for (const char* key : {"host_key", "client_key"})
        run(QStringLiteral("ssh-keygen"), {"-q", "-t", "ed25519", "-N", "", "-f", path(key)});
    // The client's public key becomes the content of the authorized keys file that the sshd config
    // names.
    if (!QFile::copy(path("client_key.pub"), path("authorized_keys")))
        fail(QStringLiteral("cannot write authorized_keys"));
}

void SshSocksProxy::startServer(uint16_t port) {
    QFile config(path("sshd_config"));
    if (!config.open(QIODevice::WriteOnly))
        fail(config.errorString());
    // Binds sshd to loopback and allows key login only. StrictModes no lets sshd accept key files
    // in the temporary folder whatever their permissions. PidFile none keeps it from writing a pid
    // file.
    config.write(QStringLiteral("ListenAddress 127.0.0.1:%1\n"
                                "HostKey %2\n"
                                "AuthorizedKeysFile %3\n"
                                "PubkeyAuthentication yes\n"
                                "PasswordAuthentication no\n"
                                "KbdInteractiveAuthentication no\n"
                                "PermitRootLogin prohibit-password\n"
                                "AllowTcpForwarding yes\n"
                                "StrictModes no\n"
                                "UsePAM no\n"
                                "PidFile none\n")
                     .arg(port)
                     .arg(path("host_key"), path("authorized_keys"))
                     .toUtf8());
    config.close();
    // sshd insists on being started by its absolute path.
    server_.start(program(QStringLiteral("sshd")), {"-D", "-e", "-f", config.fileName()});
    if (!server_.waitForStarted(5000))
        fail("sshd did not start: " + server_.errorString());
}

void SshSocksProxy::startClient(uint16_t serverPort) {
    // The login name comes from the process's uid, because ssh needs it in user@host form.
    const auto* user = getpwuid(getuid());
    if (!user)
        fail(QStringLiteral("no user name for this process"));
    // -N runs no remote command, and -F /dev/null ignores any ssh config. BatchMode rules out
    // prompts. The two host-key options accept the throwaway host key without recording it.
    // ExitOnForwardFailure makes ssh exit if it cannot bind the SOCKS port, which awaitListening
    // then reports along with ssh's stderr.
    client_.start(program(QStringLiteral("ssh")),
                  {"-N",
                   "-F",
                   "/dev/null",
                   "-D",
                   QStringLiteral("127.0.0.1:%1").arg(socksPort_),
                   "-p",
                   QString::number(serverPort),
                   "-i",
                   path("client_key"),
                   "-o",
                   "BatchMode=yes",
                   "-o",
                   "StrictHostKeyChecking=no",
                   "-o",
                   "UserKnownHostsFile=/dev/null",
                   "-o",
                   "ExitOnForwardFailure=yes",
                   "-o",
                   "LogLevel=ERROR",
                   QString::fromLocal8Bit(user->pw_name) + "@127.0.0.1"});
    if (!client_.waitForStarted(5000))
        fail("ssh did not start: " + client_.errorString());
}
