#pragma once

#include "api/ApiException.h"
#include "core/SpUtil.h"
#include "core/StoreKeys.h"

#include <QCoroTask>
#include <QStandardPaths>
#include <exception>
#include <memory>
#include <optional>

namespace task_detail {

// Never throws, so QCoro::waitFor always sees it finish.
template <class T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>* result, std::exception_ptr* error) {
    try {
        *result = co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
}

inline QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr* error) {
    try {
        co_await task;
    } catch (...) {
        *error = std::current_exception();
    }
}

} // namespace task_detail

// Runs a task to its end in a nested loop and rethrows its failure (QCoro::waitFor alone would
// wait forever on a task that throws).
template <class T> T runTask(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(task_detail::capture(std::move(task), &result, &error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task) {
    std::exception_ptr error;
    QCoro::waitFor(task_detail::capture(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
}

// Runs a task to its end and hands back the ApiException it failed with, or nothing.
template <class T> std::unique_ptr<ApiException> apiFailureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
    } catch (const ApiException& failure) {
        return failure.clone();
    }
    return nullptr;
}

// A clean per-test settings store without sign-in or stored configuration.
inline void resetStore() {
    for (const char* key : {StoreKeys::token, StoreKeys::userid, StoreKeys::baseInfo})
        runTask(SpUtil::instance().remove(key));
}

// JSON compared as compact text, which also reads well in a failure message.
inline QString jsonText(const Json& value) {
    return QString::fromStdString(value.dump());
}
