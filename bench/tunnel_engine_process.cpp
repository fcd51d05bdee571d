/*
 * Runs tunnel_engine_host as a child process with the library, node port, datagram port and CA
 * file. The constructor waits for the child's first stdout line and reads the SOCKS port from it.
 * The destructor closes the child's stdin, which is what the host waits on to stop, and kills it
 * if it has not exited within five seconds. residentBytes reads the child's VmRSS from /proc.
 */
#include "tunnel_engine_process.h"

#include <QFile>
#include <stdexcept>

EngineProcess::EngineProcess(const QString& hostProgram, const QString& library, uint16_t nodePort,
                             uint16_t udpPort, const QString& caFile) {
    // The child's stderr is forwarded to ours; stdout stays readable for the "socks" line.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(hostProgram,
                   {library, QString::number(nodePort), QString::number(udpPort), caFile});
    if (!process_.waitForStarted(5000))
        throw std::runtime_error("cannot run " + hostProgram.toStdString() + ": " +
                                 process_.errorString().toStdString());
    // Waits up to 10 s at a time until a whole line is buffered. It stops as soon as a wait times
    // out or the child ends; an empty line then reports "no answer".
    while (!process_.canReadLine() && process_.waitForReadyRead(10000)) {
    }
    const auto line = QString::fromUtf8(process_.readLine()).trimmed();
    if (!line.startsWith(QLatin1String("socks ")))
        throw std::runtime_error("engine did not start: " +
                                 (line.isEmpty() ? std::string("no answer") : line.toStdString()));
    // mid(6) skips "socks ", so "socks 1080" gives 1080.
    socksPort_ = uint16_t(line.mid(6).toUInt());
}

EngineProcess::~EngineProcess() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(1000);
    }
}

int64_t EngineProcess::residentBytes() const {
    QFile status(QStringLiteral("/proc/%1/status").arg(process_.processId()));
    if (!status.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + status.fileName().toStdString());
    for (const auto& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    throw std::runtime_error("no VmRSS in " + status.fileName().toStdString());
}
