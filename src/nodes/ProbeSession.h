#pragma once

#include "nodes/EchoScanner.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <chrono>
#include <map>
#include <optional>

class QTcpSocket;
class QTimer;

// One TCP connection to a node's probe port and the probes in flight on it. Each probe is
// completed exactly once: by its echo, by its time-out or by the end of the connection.
class ProbeSession : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kProbeTimeout{600};

    explicit ProbeSession(QObject* parent = nullptr);
    ~ProbeSession() override;

    // Throws ProbeFailure when the node cannot be reached within the time-out.
    QCoro::Task<> connectTo(QHostAddress address, quint16 port, std::chrono::milliseconds timeout);
    // Sends one probe and yields its RTT in whole milliseconds, or nothing when unanswered.
    // Throws ProbeFailure when the message cannot be written.
    QCoro::Task<std::optional<int>> probe(quint64 token);
    // Releases every timer and waiting probe and closes the connection.
    void cleanup();

Q_SIGNALS:
    void probeSettled();

private:
    struct Pending {
        QElapsedTimer stopwatch;
        QTimer* timeout = nullptr;
    };

    void processBuffer(const QByteArray& chunk);
    void completeToken(quint32 key, std::optional<int> rtt);
    void completeAllPending();

    QTcpSocket* _socket;
    EchoScanner _scanner;
    std::map<quint32, Pending> _pending;
    QHash<quint32, std::optional<int>> _settled;
};

// A probe that could not run: the kind names the trace ("socket", "timeout").
struct ProbeFailure : std::runtime_error {
    ProbeFailure(const char* kind, const QString& message);
    const char* kind;
};
