/*
 * Runs the shutdown once for any number of exit requests. The first request creates the shared
 * Completion, marks the coordinator exiting and starts the sequence; every later request waits on
 * that same Completion. The sequence runs beforeStop, waits for the operations admitted by then,
 * stops the engine and runs afterStop. A failure at any step fails every waiter.
 */
#include "engine/AppExitCoordinator.h"

AppExitCoordinator::AppExitCoordinator(QObject* parent) : QObject(parent) {}

AppExitCoordinator& AppExitCoordinator::instance() {
    static AppExitCoordinator coordinator;
    return coordinator;
}

QCoro::Task<> AppExitCoordinator::requestExit(std::function<void()> beforeStop,
                                              std::function<QCoro::Task<>()> engineStop,
                                              std::function<QCoro::Task<>()> afterStop) {
    auto exit = _exitSignal;
    if (!exit) {
        exit = Completion::create();
        _exitSignal = exit;
        _exiting = true;
        // Not awaited here; callers see its outcome only through exit.
        runExitSequence(exit, std::move(beforeStop), std::move(engineStop), std::move(afterStop));
    }
    // The local copy: a sequence failing before its first wait has already forgotten the member.
    return Completion::wait(exit);
}

QCoro::Task<> AppExitCoordinator::runExitSequence(std::shared_ptr<Completion> exit,
                                                  std::function<void()> beforeStop,
                                                  std::function<QCoro::Task<>()> engineStop,
                                                  std::function<QCoro::Task<>()> afterStop) {
    // Lets the catch block skip forgetExit when the coordinator is destroyed while the sequence
    // waits.
    const QPointer<AppExitCoordinator> self(this);
    try {
        beforeStop();
        // Only the operations admitted so far; nothing new is admitted while exiting.
        const auto admitted = _running;
        for (const auto& operation : admitted)
            co_await Completion::wait(operation);
        co_await engineStop();
        co_await afterStop();
        exit->complete();
    } catch (...) {
        if (self)
            self->forgetExit(exit);
        exit->fail(std::current_exception());
    }
}

// Drops only the signal it was given, so a newer sequence's signal survives; _exiting stays true
// either way.
void AppExitCoordinator::forgetExit(const std::shared_ptr<Completion>& exit) {
    if (_exitSignal == exit)
        _exitSignal.reset();
}
