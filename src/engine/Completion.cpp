/*
 * A one-shot outcome: complete is fail with no error, the first call fixes the outcome and emits
 * finished once, and wait returns or rethrows it.
 */
#include "engine/Completion.h"

#include <QCoroSignal>

std::shared_ptr<Completion> Completion::create() {
    return std::shared_ptr<Completion>(new Completion());
}

void Completion::complete() {
    fail(nullptr);
}

void Completion::fail(std::exception_ptr error) {
    if (_done)
        return;
    _done = true;
    _error = std::move(error);
    Q_EMIT finished();
}

QCoro::Task<> Completion::wait(std::shared_ptr<Completion> completion) {
    // Checked first because finished is emitted only once, so a waiter on a done completion would
    // never resume.
    if (!completion->isDone())
        co_await qCoro(completion.get(), &Completion::finished);
    if (completion->_error)
        std::rethrow_exception(completion->_error);
}
