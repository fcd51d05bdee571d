#pragma once

#include "core/LogPrinter.h"
#include "core/MyLogOutput.h"

#include <QString>
#include <QThreadPool>
#include <functional>
#include <mutex>
#include <optional>

// Writes diagnostic blocks to the console at once and to the daily log file on
// one background writer, so blocks reach the file in call order and callers
// never wait for the disk. Safe to call from any thread; never throws.
class LoggerUtil {
public:
    using Clock = std::function<LogPrinter::TimePoint()>;

    static constexpr auto kTag = "zarnith_desktop";

    // The process-wide logger writing to the data folder's "log" folder.
    static LoggerUtil& instance();
    static void e(const QString& message);

    LoggerUtil(QString folder, Clock clock);
    // Waits for the pending writes.
    ~LoggerUtil();
    LoggerUtil(const LoggerUtil&) = delete;
    LoggerUtil& operator=(const LoggerUtil&) = delete;

    void log(const QString& message);
    // Blocks until every block logged so far is in the file.
    void waitForWrites();

private:
    void logFrom(const QString& message, void* callerAddress) noexcept;
    const LogPrinter& printer(LogPrinter::TimePoint now);

    Clock _clock;
    std::once_flag _printerCreated;
    std::optional<LogPrinter> _printer;
    MyLogOutput _output;
    // Declared last so it is joined before the output it writes to goes away.
    QThreadPool _writer;
};
