#include "api/ReplyDeadlines.h"

#include <QNetworkReply>

using Kind = TransportError::Kind;

ReplyDeadlines::ReplyDeadlines(QNetworkReply* reply, RequestTimeouts timeouts)
    : QObject(reply), reply(reply), timeouts(timeouts) {
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &ReplyDeadlines::onTimeout);
    // TLS connections report the finished handshake; plain and reused connections only show
    // that the request went out, which also proves the connection.
    connect(reply, &QNetworkReply::encrypted, this, &ReplyDeadlines::onConnected);
    connect(reply, &QNetworkReply::uploadProgress, this, &ReplyDeadlines::onConnected);
    connect(reply, &QNetworkReply::requestSent, this, &ReplyDeadlines::onRequestSent);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyDeadlines::onRequestSent);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyDeadlines::onRequestSent);
    connect(reply, &QNetworkReply::finished, &timer, &QTimer::stop);
    enterPhase(Kind::ConnectionTimeout, timeouts.connect);
}

void ReplyDeadlines::enterPhase(Kind next, std::chrono::milliseconds limit) {
    phase = next;
    timer.start(limit);
}

void ReplyDeadlines::onConnected() {
    if (phase == Kind::ConnectionTimeout)
        enterPhase(Kind::SendTimeout, timeouts.send);
}

void ReplyDeadlines::onRequestSent() {
    // Every sign of progress from the server restarts the receive clock.
    if (!reply->isFinished())
        enterPhase(Kind::ReceiveTimeout, timeouts.receive);
}

void ReplyDeadlines::onTimeout() {
    expiredPhase = phase;
    reply->abort();
}
