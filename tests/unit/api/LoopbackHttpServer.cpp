/*
 * Listens on a loopback port and serves one HTTP request per connection. Incoming bytes build up
 * in a per-socket dynamic property until the headers and the Content-Length body are complete. The
 * parsed request is appended to requests, then the current response is written and the socket
 * closed, unless the response is set to hang.
 */
#include "LoopbackHttpServer.h"

#include <QTcpSocket>

LoopbackHttpServer::LoopbackHttpServer() {
    connect(&server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
    // No port is given, so the system picks a free one; baseUrl reads it back.
    server.listen(QHostAddress::LocalHost);
    // Default answer: a success envelope with null data.
    response.body = R"({"code":0,"msg":"ok","data":null})";
}

QString LoopbackHttpServer::baseUrl() const {
    return QString("http://127.0.0.1:%1").arg(server.serverPort());
}

void LoopbackHttpServer::answerWith(Response next) {
    response = std::move(next);
}

void LoopbackHttpServer::onNewConnection() {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        // Parenting ties each socket's lifetime to the server object.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket* socket) {
    // readyRead can deliver partial data, so bytes are kept on the socket between calls.
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    Request request;
    // Splitting on \n leaves \r at line ends, which trimmed removes.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    // No Content-Length means an empty body. For example, headers ending at 50 with length 10 need
    // 64 bytes (50 + 4 for the blank line + 10).
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    requests << request;
    // A hanging response still records the request and leaves the connection open.
    if (response.hang)
        return;
    socket->write(QByteArray("HTTP/1.1 ") + QByteArray::number(response.status) +
                  " Status\r\nContent-Type: " + response.contentType +
                  "\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(response.body.size()) + "\r\n\r\n" + response.body);
    socket->disconnectFromHost();
}
