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

template <class T>
QCoro::Task<std::exception_ptr> capture(QCoro::Task<T> task, std::optional<T>* result) {
    try {
        *result = co_await task;
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

inline QCoro::Task<std::exception_ptr> capture(QCoro::Task<> task) {
    try {
        co_await task;
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

} // namespace task_detail

// Runs a task to its end in a nested loop and rethrows its failure (QCoro::waitFor alone would
// wait forever on a task that throws).
template <class T> T runTask(QCoro::Task<T> task) {
    std::optional<T> result;
    if (auto error = QCoro::waitFor(task_detail::capture(std::move(task), &result)))
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task) {
    if (auto error = QCoro::waitFor(task_detail::capture(std::move(task))))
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
inline QString jsonText(const Json& value) { return QString::fromStdString(value.dump()); }
