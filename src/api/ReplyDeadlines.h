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
class ReplyDeadlines : public QObject {
    Q_OBJECT
public:
    ReplyDeadlines(QNetworkReply* reply, RequestTimeouts timeouts);

    std::optional<TransportError::Kind> expired() const { return expiredPhase; }

private:
    void enterPhase(TransportError::Kind phase, std::chrono::milliseconds limit);
    void onConnected();
    void onRequestSent();
    void onTimeout();

    QNetworkReply* reply;
    RequestTimeouts timeouts;
    QTimer timer;
    TransportError::Kind phase = TransportError::Kind::ConnectionTimeout;
    std::optional<TransportError::Kind> expiredPhase;
};
