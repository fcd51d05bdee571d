/*
 * Drives one timer per reply through its phases, switching phase and limit on network signals, and
 * aborts the reply when the running phase expires. It is parented to the reply, so it is destroyed
 * with it.
 */
#include "api/ReplyDeadlines.h"

#include <QNetworkReply>

using Kind = TransportError::Kind;

ReplyDeadlines::ReplyDeadlines(QNetworkReply* reply, RequestTimeouts timeouts, bool hasBody)
    : QObject(reply), reply(reply), timeouts(timeouts), hasBody(hasBody) {
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &ReplyDeadlines::onTimeout);
    connect(reply, &QNetworkReply::socketStartedConnecting, this, &ReplyDeadlines::onConnecting);
    connect(reply, &QNetworkReply::encrypted, this, &ReplyDeadlines::onConnected);
    connect(reply, &QNetworkReply::uploadProgress, this, &ReplyDeadlines::onUploadProgress);
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyDeadlines::onAnswerProgress);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyDeadlines::onAnswerProgress);
    connect(reply, &QNetworkReply::finished, &timer, &QTimer::stop);
    // A reused connection goes straight to the request; a new one announces itself.
    enterPhase(hasBody ? Kind::SendTimeout : Kind::ReceiveTimeout,
               hasBody ? timeouts.send : timeouts.receive);
}

void ReplyDeadlines::enterPhase(Kind next, std::chrono::milliseconds limit) {
    phase = next;
    timer.start(limit);
}

void ReplyDeadlines::onConnecting() {
    enterPhase(Kind::ConnectionTimeout, timeouts.connect);
}

void ReplyDeadlines::onConnected() {
    // Acts only when leaving the connect phase. Later calls, such as repeated upload progress, do
    // nothing, so partial progress never restarts the send clock.
    if (phase != Kind::ConnectionTimeout)
        return;
    if (hasBody)
        enterPhase(Kind::SendTimeout, timeouts.send);
    else
        enterPhase(Kind::ReceiveTimeout, timeouts.receive);
}

void ReplyDeadlines::onUploadProgress(qint64 sent, qint64 total) {
    // Upload progress is the first sign that a plain connection is up. Once every byte is sent,
    // say 1000 of 1000, the receive phase starts; a total of 0 or -1 never triggers it.
    onConnected();
    if (total > 0 && sent == total)
        enterPhase(Kind::ReceiveTimeout, timeouts.receive);
}

void ReplyDeadlines::onAnswerProgress() {
    // Every sign of an answer restarts the receive clock.
    if (!reply->isFinished())
        enterPhase(Kind::ReceiveTimeout, timeouts.receive);
}

void ReplyDeadlines::onTimeout() {
    // Recorded before abort, because abort finishes the reply, and the caller reads expired() when
    // it sees that finish.
    expiredPhase = phase;
    reply->abort();
}
