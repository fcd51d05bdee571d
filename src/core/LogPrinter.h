#pragma once

#include <QStringList>
#include <chrono>

// Formats one diagnostic message into a framed, coloured block of lines.
class LogPrinter {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr auto kColour = "\x1b[38;5;196m";
    static constexpr auto kReset = "\x1b[0m";
    static constexpr int kMaxStackLines = 5;

    // Elapsed times in the blocks count from `start`.
    explicit LogPrinter(TimePoint start);

    QStringList format(const QString& message, const QStringList& stackFrames, TimePoint now) const;

    // The lines without their colour sequences, as they go to the file.
    static QStringList withoutColour(const QStringList& lines);

private:
    QString timeLine(TimePoint now) const;

    TimePoint _start;
};
