#pragma once

#include "core/ConnectionEvent.h"
#include "engine/Completion.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <functional>
#include <memory>
#include <optional>

// Numbers the connection attempts and runs the tunnel-changing engine calls one at a time.
// A newer attempt makes every older result meaningless.
class ConnectionLifecycle : public QObject {
    Q_OBJECT

public:
    explicit ConnectionLifecycle(QObject* parent = nullptr);

    // Starts a new attempt (the first is 1) and returns its number.
    qint64 beginAttempt();
    // The three below only act on the current attempt.
    void beginStart(qint64 attempt);
    void finishStart(qint64 attempt, bool ready);
    void clearReady(qint64 attempt);

    qint64 current() const { return _attempt; }
    bool isReady() const { return _ready; }
    std::optional<qint64> startingAttempt() const { return _startingAttempt; }

    // Queues the action behind every call submitted before it (strict FIFO). When its turn
    // comes and the attempt given is no longer current, it ends with ConnectionSuperseded
    // without running. The action's result or failure reaches the caller unchanged.
    template <class T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> action, std::optional<qint64> attempt = {});

Q_SIGNALS:
    void attemptChanged(qint64 attempt);

private:
    std::shared_ptr<Completion> enqueue();
    void release(const std::shared_ptr<Completion>& turn);

    qint64 _attempt = 0;
    std::optional<qint64> _startingAttempt;
    bool _ready = false;
    // Completes when the most recently queued call has ended.
    std::shared_ptr<Completion> _queueTail;
};

template <class T>
QCoro::Task<T> ConnectionLifecycle::run(std::function<QCoro::Task<T>()> action,
                                        std::optional<qint64> attempt) {
    const QPointer<ConnectionLifecycle> self(this);
    const auto previous = _queueTail;
    const auto turn = enqueue();
    // Runs on result, failure and supersession alike, before the caller sees the outcome.
    const auto endTurn = qScopeGuard([self, turn] {
        if (self)
            self->release(turn);
        else
            turn->complete();
    });

    if (previous)
        co_await Completion::wait(previous);
    if (!self || (attempt && *attempt != self->_attempt))
        throw ConnectionSuperseded();
    co_return co_await action();
}
