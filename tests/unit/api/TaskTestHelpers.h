#pragma once

#include "api/ApiException.h"
#include "core/SpUtil.h"
#include "core/StoreKeys.h"

#include <QCoroTask>
#include <QStandardPaths>
#include <memory>

// Runs a task to its end and hands back the ApiException it failed with, or nothing.
template <class T> std::unique_ptr<ApiException> apiFailureOf(QCoro::Task<T> task) {
    try {
        QCoro::waitFor(std::move(task));
    } catch (const ApiException& failure) {
        return failure.clone();
    }
    return nullptr;
}

// A clean per-test settings store without sign-in or stored configuration.
inline void resetStore() {
    for (const char* key : {StoreKeys::token, StoreKeys::userid, StoreKeys::baseInfo})
        QCoro::waitFor(SpUtil::instance().remove(key));
}

// JSON compared as compact text, which also reads well in a failure message.
inline QString jsonText(const Json& value) { return QString::fromStdString(value.dump()); }
