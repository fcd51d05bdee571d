/*
 * Keeps the attempt counter, the readiness flag and the starting mark. It also links queued calls
 * into a chain: each run waits on the tail it found and becomes the new tail.
 */
#include "engine/ConnectionLifecycle.h"

ConnectionLifecycle::ConnectionLifecycle(QObject* parent) : QObject(parent) {}

qint64 ConnectionLifecycle::beginAttempt() {
    // A new attempt drops readiness and any start still marked from an older attempt.
    _ready = false;
    _startingAttempt.reset();
    ++_attempt;
    Q_EMIT attemptChanged(_attempt);
    return _attempt;
}

void ConnectionLifecycle::beginStart(qint64 attempt) {
    if (attempt != _attempt)
        return;
    _startingAttempt = attempt;
    _ready = false;
}

void ConnectionLifecycle::finishStart(qint64 attempt, bool ready) {
    if (attempt != _attempt)
        return;
    _startingAttempt.reset();
    _ready = ready;
}

void ConnectionLifecycle::clearReady(qint64 attempt) {
    if (attempt == _attempt)
        _ready = false;
}

std::shared_ptr<Completion> ConnectionLifecycle::enqueue() {
    _queueTail = Completion::create();
    return _queueTail;
}

void ConnectionLifecycle::release(const std::shared_ptr<Completion>& turn) {
    turn->complete();
    // A newer call may already be the tail; it is kept so the next run still waits on it.
    if (_queueTail == turn)
        _queueTail.reset();
}
