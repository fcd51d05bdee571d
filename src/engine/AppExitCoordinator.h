#pragma once

#include "core/ConnectionEvent.h"
#include "engine/Completion.h"
#include "engine/ConnectionLifecycle.h"
#include "engine/StateError.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <functional>
#include <memory>
#include <optional>
#include <set>

// Once the user asked to quit: refuses new engine work, waits for the work already admitted,
// stops the engine and ends the program.
class AppExitCoordinator : public QObject {
    Q_OBJECT

public:
    explicit AppExitCoordinator(QObject* parent = nullptr);

    static AppExitCoordinator& instance();

    // Never reset once set.
    bool isExiting() const { return _exiting; }

    // Admits a guarded engine operation; fails at once with StateError "Application is
    // exiting" once an exit was requested.
    template <class T> QCoro::Task<T> runConnection(std::function<QCoro::Task<T>()> action);

    // A tunnel-changing call: admitted by runConnection, queued on the lifecycle with its
    // attempt, and superseded when its turn comes while the application exits.
    template <class T>
    QCoro::Task<T> runQueued(ConnectionLifecycle& lifecycle, std::function<QCoro::Task<T>()> action,
                             std::optional<qint64> attempt);

    // Starts the exit sequence, or joins the one under way. beforeStop runs at once; the
    // engine stops after every admitted operation ended; afterStop ends the program. A failed
    // sequence is forgotten so that a later request runs it again.
    QCoro::Task<> requestExit(std::function<void()> beforeStop,
                              std::function<QCoro::Task<>()> engineStop,
                              std::function<QCoro::Task<>()> afterStop);

private:
    QCoro::Task<> runExitSequence(std::shared_ptr<Completion> exit,
                                  std::function<void()> beforeStop,
                                  std::function<QCoro::Task<>()> engineStop,
                                  std::function<QCoro::Task<>()> afterStop);
    void forgetExit(const std::shared_ptr<Completion>& exit);
    template <class T>
    static QCoro::Task<T> unlessExiting(QPointer<AppExitCoordinator> self,
                                        std::function<QCoro::Task<T>()> action);

    bool _exiting = false;
    std::shared_ptr<Completion> _exitSignal;
    // One per admitted operation that has not ended yet.
    std::set<std::shared_ptr<Completion>> _running;
};

template <class T>
QCoro::Task<T> AppExitCoordinator::runConnection(std::function<QCoro::Task<T>()> action) {
    if (_exiting)
        throw StateError("Application is exiting");
    const QPointer<AppExitCoordinator> self(this);
    const auto done = Completion::create();
    _running.insert(done);
    const auto endOperation = qScopeGuard([self, done] {
        if (self)
            self->_running.erase(done);
        done->complete();
    });
    co_return co_await action();
}

template <class T>
QCoro::Task<T> AppExitCoordinator::runQueued(ConnectionLifecycle& lifecycle,
                                             std::function<QCoro::Task<T>()> action,
                                             std::optional<qint64> attempt) {
    // runConnection calls the admitting lambda before its first suspension, so the
    // lifecycle is only touched while the caller still holds it.
    std::function<QCoro::Task<T>()> queued = [self = QPointer<AppExitCoordinator>(this),
                                              queue = &lifecycle, action, attempt] {
        return queue->run<T>([self, action] { return unlessExiting<T>(self, action); }, attempt);
    };
    return runConnection<T>(std::move(queued));
}

template <class T>
QCoro::Task<T> AppExitCoordinator::unlessExiting(QPointer<AppExitCoordinator> self,
                                                 std::function<QCoro::Task<T>()> action) {
    if (!self || self->isExiting())
        throw ConnectionSuperseded();
    co_return co_await action();
}
