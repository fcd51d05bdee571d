#pragma once

#include "core/SpUtil.h"
#include "engine/AppExitCoordinator.h"
#include "engine/OpenConnectManager.h"

#include <QCoroTask>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <exception>
#include <memory>

// A manager with its own store, exit coordinator and data folder, whose library asset is one of
// the scripted fake engines. install() runs loadLib and opens the installed copy to script it.
class FakeEngineHarness {
public:
    explicit FakeEngineHarness(const QString& fakeLibrary);
    ~FakeEngineHarness();

    void install();

    // Scripting of the installed copy; only after install().
    void script(std::intptr_t buildResult, std::intptr_t startResult, std::intptr_t processCode);
    void scriptTexts(const char* cacheDst, const char* dopingReply);
    // Makes builds and starts block on their worker until release(), so a test can act while
    // one is under way.
    void hold();
    void release();
    QStringList calls() const;
    QStringList lastBuild() const;
    QString lastDopingRequest() const;
    int freed() const;

    QTemporaryDir dir;
    SpUtil store;
    AppExitCoordinator exitCoordinator;
    OpenConnectManager manager;

private:
    template <class Fn> Fn* fake(const char* name) const;
    QStringList lines(const char* exportName) const;

    void* _fake = nullptr;
};

// A node that passes validation.
NodeInfoEntity validNode();

// QCoro::waitFor never returns from a task that fails, so every wait in these tests catches the
// failure inside a coroutine first.
template <class T> QCoro::Task<> catchFailure(QCoro::Task<T> task, std::exception_ptr* failure) {
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
}

// Waits for the task; gives its failure, or null when it succeeded.
template <class T> std::exception_ptr failureOf(QCoro::Task<T> task) {
    std::exception_ptr failure;
    QCoro::waitFor(catchFailure(std::move(task), &failure));
    return failure;
}

// Waits for the task and gives its result; a failure is rethrown to fail the test.
template <class T> T resultOf(QCoro::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    QCoro::waitFor(catchFailure(
        [](QCoro::Task<T> task, std::optional<T>* result) -> QCoro::Task<> {
            *result = co_await std::move(task);
        }(std::move(task), &result),
        &failure));
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

// The failure's text, "" for none.
QString failureText(const std::exception_ptr& failure);

template <class E> bool failedWith(const std::exception_ptr& failure) {
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}
