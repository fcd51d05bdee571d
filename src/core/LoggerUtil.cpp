/*
 * Captures the caller's stack, formats one block through a LogPrinter created on the first
 * message, prints it coloured to stdout and queues the plain lines for MyLogOutput on a one-thread
 * pool. The entry points e and log pass their own return address, so callerFrames can drop the
 * frames of the logging code. Elapsed times therefore count from the first logged message, not
 * from construction.
 */
#include "core/LoggerUtil.h"

#include "core/DataFolder.h"

#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>

namespace {

constexpr int kMaxFrames = 64;

// "bin(_ZN3Foo3barEv+0x1f) [0x...]" becomes "bin(Foo::bar()+0x1f) [0x...]".
QString demangled(const char* symbol) {
    QString text = QString::fromLocal8Bit(symbol);
    const qsizetype open = text.indexOf(u'(');
    const qsizetype plus = text.indexOf(u'+', open);
    // A symbol with no name between '(' and '+' is returned exactly as given.
    if (open < 0 || plus <= open + 1)
        return text;
    const QByteArray mangled = text.sliced(open + 1, plus - open - 1).toLocal8Bit();
    int status = 0;
    // The demangled name is allocated with malloc and freed below, whether or not demangling
    // succeeded.
    char* name = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
    if (status == 0 && name)
        text.replace(open + 1, plus - open - 1, QString::fromLocal8Bit(name));
    std::free(name);
    return text;
}

// The frames from the caller of the logger outwards: everything below the
// caller's return address is the logging code itself.
QStringList callerFrames(void* callerAddress) {
    void* addresses[kMaxFrames];
    const int count = backtrace(addresses, kMaxFrames);
    int first = 0;
    // Looks for the return address that e or log passed in; if no frame matches, the block has no
    // stack lines.
    while (first < count && addresses[first] != callerAddress)
        ++first;
    if (first == count)
        return {};
    // Only the frames from the caller outwards are turned into symbols.
    char** symbols = backtrace_symbols(addresses + first, count - first);
    if (!symbols)
        return {};
    QStringList frames;
    // Empty entries are skipped and do not count toward the kMaxStackLines limit.
    for (int i = 0; i < count - first && frames.size() < LogPrinter::kMaxStackLines; ++i) {
        const QString frame = demangled(symbols[i]).trimmed();
        if (!frame.isEmpty())
            frames << frame;
    }
    std::free(symbols);
    return frames;
}

QDateTime localTime(LogPrinter::TimePoint time) {
    using namespace std::chrono;
    return QDateTime::fromMSecsSinceEpoch(
        duration_cast<milliseconds>(time.time_since_epoch()).count());
}

} // namespace

LoggerUtil& LoggerUtil::instance() {
    static LoggerUtil logger(DataFolder::logPath(),
                             [] { return std::chrono::system_clock::now(); });
    return logger;
}

// noinline keeps a real call here, so __builtin_return_address(0) is an address inside e's caller.
[[gnu::noinline]] void LoggerUtil::e(const QString& message) {
    instance().logFrom(message, __builtin_return_address(0));
}

LoggerUtil::LoggerUtil(QString folder, Clock clock)
    : _clock(std::move(clock)), _output(std::move(folder)) {
    // With a single thread, blocks are written in the order they were queued.
    _writer.setMaxThreadCount(1);
    // One thread for the whole run keeps the file handle on a single thread.
    _writer.setExpiryTimeout(-1);
}

LoggerUtil::~LoggerUtil() {
    waitForWrites();
}

[[gnu::noinline]] void LoggerUtil::log(const QString& message) {
    logFrom(message, __builtin_return_address(0));
}

void LoggerUtil::waitForWrites() {
    _writer.waitForDone();
}

void LoggerUtil::logFrom(const QString& message, void* callerAddress) noexcept {
    try {
        // The clock is set at construction; instance uses system_clock.
        const auto now = _clock();
        const QStringList block = printer(now).format(
            QLatin1String(kTag) + QStringLiteral(": ") + message, callerFrames(callerAddress), now);
        std::fputs((block.join(u'\n') + u'\n').toUtf8().constData(), stdout);
        std::fflush(stdout);
        // The lines and the local date are captured by value. The date is taken when log is
        // called, not when the write runs, so a block logged just before midnight still goes into
        // that day's file.
        _writer.start([this, lines = LogPrinter::withoutColour(block), day = localTime(now)] {
            try {
                _output.write(lines, day);
            } catch (...) {
                // A failed write loses this block only.
            }
        });
    } catch (...) {
        // Logging must never take the caller down.
    }
}

const LogPrinter& LoggerUtil::printer(LogPrinter::TimePoint now) {
    // call_once makes the first caller's time the start for every later block, even when calls
    // come from several threads.
    std::call_once(_printerCreated, [this, now] { _printer.emplace(now); });
    return *_printer;
}
