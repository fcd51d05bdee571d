/*
 * Runs a loopback echo peer for probe tests: it listens on a port the system picks, hands every
 * pending connection to serve, cuts the incoming stream into 8-byte probes and answers each one
 * after its scripted delay in the configured shape. The probe and connection counters are shared
 * by all sockets, so the delay script keeps running across reconnects instead of restarting.
 */
#include "EchoServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

EchoServer::EchoServer(QList<int> delays, Shape shape, QObject* parent)
    : QObject(parent), _delays(std::move(delays)), _shape(shape) {
    _server.listen(QHostAddress::LocalHost);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection())
            serve(socket);
    });
}

void EchoServer::serve(QTcpSocket* socket) {
    ++_connections;
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        while (socket->bytesAvailable() >= 8) {
            const QByteArray probe = socket->read(8);
            // Indexed by the shared probe count, so with delays {170, 30} probe 0 waits 170 ms and
            // every later probe waits 30 ms.
            const int delay = _delays.value(_probes, _delays.last());
            ++_probes;
            if (delay < 0)
                continue;
            QTimer::singleShot(delay, socket, [this, socket, probe] { answer(socket, probe); });
        }
    });
}

void EchoServer::answer(QTcpSocket* socket, const QByteArray& probe) {
    switch (_shape) {
    case Shape::Plain:
        socket->write(probe);
        break;
    case Shape::Garbage:
        socket->write("\x01zzPIN" + probe);
        break;
    case Shape::Split:
        socket->write(probe.left(3));
        socket->flush();
        QTimer::singleShot(5, socket, [socket, probe] { socket->write(probe.mid(3)); });
        break;
    case Shape::ForeignFirst:
        socket->write(QByteArray("PING\xff\xff\xff\xff", 8) + probe);
        break;
    }
}
