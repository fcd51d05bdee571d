#pragma once

#include <QCoroTask>
#include <QObject>
#include <exception>
#include <memory>

// A one-shot completion signal that any number of coroutines await. Held through shared_ptr
// so that it outlives every waiter.
class Completion : public QObject {
    Q_OBJECT

public:
    static std::shared_ptr<Completion> create();

    // Later calls after the first one are ignored.
    void complete();
    void fail(std::exception_ptr error);
    bool isDone() const { return _done; }

    // Resumes through the event loop once the completion is done; rethrows its failure.
    static QCoro::Task<> wait(std::shared_ptr<Completion> completion);

Q_SIGNALS:
    void finished();

private:
    Completion() = default;

    bool _done = false;
    std::exception_ptr _error;
};
