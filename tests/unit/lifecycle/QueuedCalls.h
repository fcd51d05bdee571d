#pragma once

#include "core/ConnectionEvent.h"
#include "engine/Completion.h"

#include <QCoroTask>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

// Scripted engine calls for the queue tests: each call logs when it starts and ends and may hold
// on a gate that the test opens, which controls the interleaving without timers.
struct CallLog {
    QStringList entries;
};

inline QCoro::Task<int> scriptedCall(QString name, int result, std::shared_ptr<CallLog> log,
                                     std::shared_ptr<Completion> gate) {
    log->entries << name + " start";
    if (gate)
        co_await Completion::wait(gate);
    log->entries << name + " end";
    if (result < 0)
        throw std::runtime_error(QStringLiteral("%1 failed").arg(name).toStdString());
    co_return result;
}

// A negative result makes the call fail.
inline std::function<QCoro::Task<int>()> call(const QString& name, int result,
                                              std::shared_ptr<CallLog> log,
                                              std::shared_ptr<Completion> gate = {}) {
    return [=] { return scriptedCall(name, result, log, gate); };
}

// The outcome of a queued call as text: its result, "superseded", or its failure.
inline QCoro::Task<QString> outcomeOf(QCoro::Task<int> task) {
    try {
        co_return QString::number(co_await task);
    } catch (const ConnectionSuperseded&) {
        co_return QStringLiteral("superseded");
    } catch (const std::exception& error) {
        co_return QString::fromUtf8(error.what());
    }
}
