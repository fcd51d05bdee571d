/*
 * Builds the framed block for one message: a top border, up to kMaxStackLines numbered stack
 * frames followed by a divider when there are any, a line with the local wall-clock time and the
 * time since the printer's start, another divider, the message lines behind a marker, and a bottom
 * border. Every line is wrapped in the colour sequence and the reset sequence. withoutColour
 * removes those two by length alone, so it expects lines made by format.
 */
#include "core/LogPrinter.h"

#include <QDateTime>

namespace {

// Count of fill characters after the corner, so every border line is one character longer than
// this.
constexpr int kBorderLength = 119;

// QString forms of the sequences, built once so that format and withoutColour agree on their
// lengths.
const QString kColourText = QString::fromLatin1(LogPrinter::kColour);
const QString kResetText = QString::fromLatin1(LogPrinter::kReset);

QString border(QChar corner, QChar fill) {
    return corner + QString(kBorderLength, fill);
}

const QString kTopBorder = border(u'┌', u'─');
const QString kDivider = border(u'├', u'┄');
const QString kBottomBorder = border(u'└', u'─');

QString twoDigits(qint64 value) {
    return QString::number(value).rightJustified(2, u'0');
}

// Hours unpadded, then minutes, seconds and microseconds: "0:00:01.250000".
QString elapsedText(std::chrono::microseconds elapsed) {
    using namespace std::chrono;
    // The sign is split off so the divisions below work on a non-negative total; -1500000 µs gives
    // "-0:00:01.500000".
    const QString sign = elapsed.count() < 0 ? QStringLiteral("-") : QString();
    const qint64 total = std::abs(elapsed.count());
    // Worked example: 3725250000 µs gives 3725 s, so hours 1, minutes 2, seconds 5 and fraction
    // 250000, which prints "1:02:05.250000".
    const qint64 seconds = total / 1'000'000;
    return sign + QString::number(seconds / 3600) + u':' + twoDigits(seconds / 60 % 60) + u':' +
           twoDigits(seconds % 60) + u'.' +
           QString::number(total % 1'000'000).rightJustified(6, u'0');
}

} // namespace

LogPrinter::LogPrinter(TimePoint start) : _start(start) {}

QStringList LogPrinter::format(const QString& message, const QStringList& stackFrames,
                               TimePoint now) const {
    QStringList lines{kTopBorder};
    // Frames past kMaxStackLines are dropped; with no frames there are neither frame lines nor
    // their divider.
    const qsizetype stackLines = std::min<qsizetype>(stackFrames.size(), kMaxStackLines);
    for (qsizetype i = 0; i < stackLines; ++i)
        lines << QStringLiteral("│ #%1   %2").arg(i).arg(stackFrames[i]);
    if (stackLines > 0)
        lines << kDivider;
    lines << timeLine(now) << kDivider;
    // Each part of a multi-line message gets its own marked line, and a trailing newline gives an
    // empty marked line.
    for (const QString& line : message.split(u'\n'))
        lines << QStringLiteral("│ ⛔ ") + line;
    lines << kBottomBorder;
    for (QString& line : lines)
        line = kColourText + line + kResetText;
    return lines;
}

QStringList LogPrinter::withoutColour(const QStringList& lines) {
    QStringList plain;
    plain.reserve(lines.size());
    for (const QString& line : lines)
        plain << line.sliced(kColourText.size(),
                             line.size() - kColourText.size() - kResetText.size());
    return plain;
}

QString LogPrinter::timeLine(TimePoint now) const {
    using namespace std::chrono;
    // The wall clock is shown in local time to the millisecond, while the elapsed part keeps
    // microseconds.
    const auto local =
        QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(now.time_since_epoch()).count());
    return QStringLiteral("│ ") + local.toString(QStringLiteral("HH:mm:ss.zzz")) +
           QStringLiteral(" (+") + elapsedText(duration_cast<microseconds>(now - _start)) + u')';
}
