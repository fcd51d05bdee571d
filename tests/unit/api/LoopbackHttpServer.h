#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>

// A tiny HTTP/1.1 server on 127.0.0.1 that records what it receives and answers with whatever
// the test sets, one request per connection.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool hang = false; // keep the connection open and never answer
    };

    LoopbackHttpServer();

    QString baseUrl() const;
    void answerWith(Response response);
    void answerJson(int status, const QByteArray& json) { answerWith({status, json}); }
    void neverAnswer() { response.hang = true; }

    QList<Request> requests;

private:
    void onNewConnection();
    void onReadyRead(class QTcpSocket* socket);

    QTcpServer server;
    Response response;
};
