#pragma once

#include <QList>
#include <QTcpServer>

// A probe port on loopback that echoes each 8-byte probe after a scripted delay. Probe n
// (from 0) waits delays[n], or the last listed delay once the list runs out; a negative delay
// never answers.
class EchoServer : public QObject {
    Q_OBJECT

public:
    enum class Shape {
        Plain,        // the echo alone
        Garbage,      // noise and a false marker start first
        Split,        // the echo in two writes a few milliseconds apart
        ForeignFirst, // a marker block with a foreign token, then the echo, in one write
    };
    Q_ENUM(Shape)

    explicit EchoServer(QList<int> delays, Shape shape = Shape::Plain, QObject* parent = nullptr);

    quint16 port() const { return _server.serverPort(); }
    int probesReceived() const { return _probes; }
    int connections() const { return _connections; }
    void setDelays(QList<int> delays) { _delays = std::move(delays); }

private:
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& probe);

    QTcpServer _server;
    QList<int> _delays;
    Shape _shape;
    int _probes = 0;
    int _connections = 0;
};
