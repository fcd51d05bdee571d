/*
 * Runs latency probes over one QTcpSocket. connectTo opens the connection and only then wires the
 * read, error and disconnect signals. probe registers a pending entry with a stopwatch and a
 * single-shot timer, writes the payload, then waits on probeSettled until its key appears in
 * _settled. completeToken moves a key from _pending to _settled once, whichever of echo, timer or
 * connection end arrives first. cleanup, which the destructor also runs, detaches the socket,
 * settles what is left and aborts the connection.
 */
#include "nodes/ProbeSession.h"

#include "nodes/RttScore.h"

#include <QCoroAbstractSocket>
#include <QCoroSignal>
#include <QTcpSocket>
#include <QTimer>

ProbeFailure::ProbeFailure(const char* failureKind, const QString& message)
    : std::runtime_error(message.toStdString()), kind(failureKind) {}

ProbeSession::ProbeSession(QObject* parent) : QObject(parent), _socket(new QTcpSocket(this)) {}

ProbeSession::~ProbeSession() {
    cleanup();
}

QCoro::Task<> ProbeSession::connectTo(QHostAddress address, quint16 port,
                                      std::chrono::milliseconds timeout) {
    const bool connected =
        co_await qCoro(_socket).connectToHost(address, port, QIODevice::ReadWrite, timeout);
    if (!connected) {
        // A socket still trying to connect, or one reporting a time-out error, counts as a
        // time-out; anything else is a socket failure.
        const bool timedOut = _socket->state() != QAbstractSocket::UnconnectedState ||
                              _socket->error() == QAbstractSocket::SocketTimeoutError;
        throw ProbeFailure(timedOut ? "timeout" : "socket", _socket->errorString());
    }
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The slots are connected only after a successful connect, so a failed attempt never reaches
    // completeAllPending.
    connect(_socket, &QTcpSocket::readyRead, this, [this] { processBuffer(_socket->readAll()); });
    connect(_socket, &QTcpSocket::errorOccurred, this, &ProbeSession::completeAllPending);
    connect(_socket, &QTcpSocket::disconnected, this, &ProbeSession::completeAllPending);
}

QCoro::Task<std::optional<int>> ProbeSession::probe(quint64 token) {
    // Only 32 bits of token travel in the message, so the key is the truncated token.
    const auto key = static_cast<quint32>(token);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, key] { completeToken(key, std::nullopt); });
    Pending& pending = _pending[key];
    pending.timeout = timer;
    pending.stopwatch.start();
    timer->start(kProbeTimeout);

    const QByteArray payload = EchoScanner::buildPayload(key);
    if (_socket->write(payload) != payload.size())
        throw ProbeFailure("socket", _socket->errorString());

    // probeSettled fires for every completed probe, so each waiter loops until its own key has
    // settled.
    while (!_settled.contains(key))
        co_await qCoro(this, &ProbeSession::probeSettled);
    co_return _settled.take(key);
}

void ProbeSession::processBuffer(const QByteArray& chunk) {
    for (const quint32 key : _scanner.feed(chunk)) {
        const auto found = _pending.find(key);
        if (found == _pending.end())
            continue; // late echo of a timed-out probe, or not ours
        // The stopwatch gives nanoseconds; these are reduced to microseconds and then to whole
        // milliseconds, never below 1.
        completeToken(key, rtt::millisFromMicros(found->second.stopwatch.nsecsElapsed() / 1000));
    }
}

void ProbeSession::completeToken(quint32 key, std::optional<int> rtt) {
    const auto found = _pending.find(key);
    // A key already completed, such as a timer firing after the echo, stops here, so each probe
    // settles once.
    if (found == _pending.end())
        return;
    found->second.timeout->stop();
    found->second.timeout->deleteLater();
    _pending.erase(found);
    _settled.insert(key, rtt);
    // Resume the waiting probe from the event loop, never from inside a socket or timer
    // callback, so the prober may close the connection once it continues.
    QMetaObject::invokeMethod(this, &ProbeSession::probeSettled, Qt::QueuedConnection);
}

void ProbeSession::completeAllPending() {
    QList<quint32> keys;
    for (const auto& entry : _pending)
        keys.append(entry.first);
    for (const quint32 key : keys)
        completeToken(key, std::nullopt);
}

void ProbeSession::cleanup() {
    // The socket is detached first so that the signals abort() may emit no longer reach this
    // session.
    _socket->disconnect(this);
    completeAllPending();
    _socket->abort();
}
