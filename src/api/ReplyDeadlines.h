#pragma once

#include "api/TransportError.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

class QNetworkReply;

struct RequestTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds send{15000};
    std::chrono::milliseconds receive{15000};
};

// Watches one reply through its phases (connecting, sending, receiving) and aborts it when a
// phase runs over its time, remembering which one so the caller can name the right time-out.
// Receiving is timed between data chunks, so a long download that keeps flowing never expires.
// The HTTP layer shows a new connection starting, a finished TLS handshake and body progress,
// but not a plain TCP connect: a body-less request on a new plain-HTTP connection stays in the
// connect phase until the answer starts.
class ReplyDeadlines : public QObject {
    Q_OBJECT
public:
    ReplyDeadlines(QNetworkReply* reply, RequestTimeouts timeouts, bool hasBody);

    std::optional<TransportError::Kind> expired() const { return expiredPhase; }

private:
    void enterPhase(TransportError::Kind phase, std::chrono::milliseconds limit);
    void onConnecting();
    void onConnected();
    void onUploadProgress(qint64 sent, qint64 total);
    void onAnswerProgress();
    void onTimeout();

    QNetworkReply* reply;
    RequestTimeouts timeouts;
    bool hasBody;
    QTimer timer;
    TransportError::Kind phase = TransportError::Kind::ReceiveTimeout;
    std::optional<TransportError::Kind> expiredPhase;
};
