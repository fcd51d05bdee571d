#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent>
#include <exception>
#include <optional>
#include <type_traits>

// Runs blocking engine calls off the interface thread and hands their outcome back to it.
class EngineWorker {
public:
    // Runs `call` on a worker of its own and completes with its result; an exception thrown
    // by the call reaches the awaiting coroutine unchanged.
    template <class Call> static QCoro::Task<std::invoke_result_t<Call>> run(Call call);

private:
    template <class R> struct Outcome {
        std::optional<R> value;
        std::exception_ptr error;
    };

    // Engine starts and stops may block for long; a pool of their own keeps them from
    // starving the shared pool and from waiting behind each other.
    static QThreadPool& pool();
};

template <> struct EngineWorker::Outcome<void> { std::exception_ptr error; };

template <class Call> QCoro::Task<std::invoke_result_t<Call>> EngineWorker::run(Call call) {
    using R = std::invoke_result_t<Call>;
    // Kept out of the co_await expression: GCC 12 destroys temporaries there twice.
    auto future = QtConcurrent::run(&pool(), [call = std::move(call)] {
        Outcome<R> result;
        try {
            if constexpr (std::is_void_v<R>)
                call();
            else
                result.value = call();
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    Outcome<R> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}
