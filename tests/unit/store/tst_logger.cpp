/*
 * Tests the logger's block format, file output and retention, using a temporary folder and an
 * injected clock. newLogger gives LoggerUtil the folder and a lambda that returns _now, so a test
 * moves time by assigning _now between log calls. Each test calls waitForWrites before reading
 * files, because writes finish later than the log call. Helpers read a day's file as lines, create
 * empty files and list the folder in sorted order. The last two cases use the real data folder
 * under Qt's test-mode standard paths, together with the static entry point.
 */
#include "core/DataFolder.h"
#include "core/LoggerUtil.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Converts a local date and time into the logger's TimePoint via milliseconds since the epoch, so
// any finer part must be added afterwards as a duration.
LogPrinter::TimePoint at(QDate date, QTime time) {
    return LogPrinter::TimePoint(
        std::chrono::milliseconds(QDateTime(date, time).toMSecsSinceEpoch()));
}

const QDate kDay(2026, 1, 5);
// Block frame lines: a corner or tee character followed by 119 rule characters.
const QString kTop = u'┌' + QString(119, u'─');
const QString kDivider = u'├' + QString(119, u'┄');
const QString kBottom = u'└' + QString(119, u'─');

} // namespace

class TestLogger : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _folder;
    // The time the logger sees; the lambda in newLogger reads it on each log call.
    LogPrinter::TimePoint _now;

    std::unique_ptr<LoggerUtil> newLogger() {
        return std::make_unique<LoggerUtil>(_folder, [this] { return _now; });
    }

    // Returns an empty list when the day's file is missing. When the file ends with a newline,
    // split leaves an empty last element.
    QStringList fileLines(QDate date) const {
        QFile file(QDir(_folder).filePath(MyLogOutput::fileName(date)));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n');
    }

    // Creates or empties the named file in the log folder, so tests can plant old or unrelated
    // files.
    void touch(const QString& name) const {
        QFile file(QDir(_folder).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QStringList logFiles() const {
        QStringList names = QDir(_folder).entryList(QDir::Files);
        names.sort();
        return names;
    }

private Q_SLOTS:
    // Test mode sends QStandardPaths to a separate test location, so the DataFolder cases stay out
    // of the user's real data.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        QVERIFY(_dir.isValid());
        // Empties the temporary directory so each test starts with no log files. The logger, or
        // mkpath in a test, creates the log folder again.
        QDir(_dir.path()).removeRecursively();
        _folder = _dir.filePath(QStringLiteral("data/log"));
        // Every test starts at 10:00 on kDay.
        _now = at(kDay, QTime(10, 0));
    }

    void blockOfATwoLineMessage() {
        auto logger = newLogger();
        logger->log(QStringLiteral("start"));
        // Advances by 1 h 2 min 3 s and 456 µs. The second block therefore shows wall time
        // 11:02:03.000 and elapsed time +1:02:03.000456, which is exact to the microsecond.
        _now += std::chrono::hours(1) + std::chrono::minutes(2) + std::chrono::seconds(3) +
                std::chrono::microseconds(456);
        logger->log(QStringLiteral("first line\nsecond line"));
        logger->waitForWrites();

        QStringList lines = fileLines(kDay);
        QCOMPARE(lines.takeLast(), QString()); // the file ends with a newline
        // The last top rule starts the newest block; start > 0 shows that the "start" block comes
        // before it.
        const qsizetype start = lines.lastIndexOf(kTop);
        QVERIFY(start > 0);
        const QStringList block = lines.sliced(start);
        const qsizetype divider = block.indexOf(kDivider);
        // Between the top rule and the divider are one to five stack lines, numbered from #0 and
        // each followed by three spaces.
        QVERIFY2(divider >= 2 && divider <= 6, "one to five stack lines");
        for (qsizetype i = 1; i < divider; ++i)
            QVERIFY(block[i].startsWith(QStringLiteral("│ #%1   ").arg(i - 1)));
        // The stack starts at the caller, not inside the logger.
        QVERIFY2(block[1].contains(QStringLiteral("TestLogger::blockOfATwoLineMessage")),
                 qPrintable(block[1]));
        // After the stack come the time line, a divider, the message lines (the first prefixed by
        // the program name) and the bottom rule.
        QCOMPARE(block.sliced(divider + 1),
                 QStringList({QStringLiteral("│ 11:02:03.000 (+1:02:03.000456)"), kDivider,
                              QStringLiteral("│ ⛔ zarnith_desktop: first line"),
                              QStringLiteral("│ ⛔ second line"), kBottom}));
        QVERIFY(lines.contains(QStringLiteral("│ 10:00:00.000 (+0:00:00.000000)")));
    }

    void consoleLinesAreColouredFileLinesPlain() {
        // The printer starts at _now and formats "m" at the same instant, so the elapsed time is
        // zero; the second argument is an empty list.
        const LogPrinter printer(_now);
        const QStringList coloured = printer.format(QStringLiteral("m"), {}, _now);
        const QStringList plain = LogPrinter::withoutColour(coloured);
        QCOMPARE(plain, QStringList({kTop, QStringLiteral("│ 10:00:00.000 (+0:00:00.000000)"),
                                     kDivider, QStringLiteral("│ ⛔ m"), kBottom}));
        // Each coloured line is its plain line between the same escape prefix and suffix, so
        // withoutColour only has to strip those.
        for (qsizetype i = 0; i < coloured.size(); ++i)
            QCOMPARE(coloured[i],
                     QStringLiteral("\x1b[38;5;196m") + plain[i] + QStringLiteral("\x1b[0m"));
    }

    void blocksReachTheFileInCallOrder() {
        auto logger = newLogger();
        // Fifty quick calls must reach the file in call order even though writing happens later.
        for (int i = 0; i < 50; ++i)
            logger->log(QStringLiteral("message %1").arg(i));
        logger->waitForWrites();
        // The ⛔ mark sits on the first line of each message, so filtering yields one line per
        // block.
        QStringList messages = fileLines(kDay).filter(QStringLiteral("⛔"));
        QCOMPARE(messages.size(), 50);
        for (int i = 0; i < 50; ++i)
            QVERIFY(messages[i].endsWith(QStringLiteral("message %1").arg(i)));
    }

    // On the first log, only the files named for kDay and the day before survive. Older day files,
    // unrelated names and the hidden file are all deleted.
    void onlyTodayAndYesterdayAreKept() {
        QVERIFY(QDir().mkpath(_folder));
        for (const char* name : {"2026-1-5.txt", "2026-1-4.txt", "2026-1-3.txt", "2025-12-31.txt",
                                 "notes.txt", ".hidden"})
            touch(QString::fromLatin1(name));
        auto logger = newLogger();
        logger->log(QStringLiteral("x"));
        logger->waitForWrites();
        QCOMPARE(logFiles(), QStringList({"2026-1-4.txt", "2026-1-5.txt"}));
    }

    void aRunOverMidnightStartsANewFile() {
        QVERIFY(QDir().mkpath(_folder));
        touch(QStringLiteral("2026-1-4.txt"));
        auto logger = newLogger();
        // The first message is 100 ms before midnight and the second 100 ms after, so they land on
        // different days.
        _now = at(kDay, QTime(23, 59, 59, 900));
        logger->log(QStringLiteral("before"));
        _now = at(kDay.addDays(1), QTime(0, 0, 0, 100));
        logger->log(QStringLiteral("after"));
        logger->waitForWrites();

        // The day change creates the new day's file and removes the oldest one, because retention
        // is counted again from the new day.
        QCOMPARE(logFiles(), QStringList({"2026-1-5.txt", "2026-1-6.txt"}));
        QCOMPARE(fileLines(kDay).filter(QStringLiteral("⛔")),
                 QStringList({QStringLiteral("│ ⛔ zarnith_desktop: before")}));
        QCOMPARE(fileLines(kDay.addDays(1)).filter(QStringLiteral("⛔")),
                 QStringList({QStringLiteral("│ ⛔ zarnith_desktop: after")}));
    }

    // The log and libs folders sit directly under the data folder. File names use year-month-day
    // without zero padding, as the other cases' names show.
    void dataFolderLayout() {
        const QString data = DataFolder::path();
        QVERIFY(data.endsWith(QDir::toNativeSeparators(QStringLiteral("/.qvmbr_zarnith"))));
        QCOMPARE(DataFolder::logPath(), QDir::toNativeSeparators(data + QStringLiteral("/log")));
        QCOMPARE(DataFolder::libsPath(), QDir::toNativeSeparators(data + QStringLiteral("/libs")));
        QCOMPARE(MyLogOutput::fileName(QDate(2026, 11, 25)), QStringLiteral("2026-11-25.txt"));
    }

    void firstMessageCreatesTheLogFolderAndTodaysFile() {
        // Removes the data folder so that the static logger must create it and the log folder on
        // its first message.
        QVERIFY(QDir(DataFolder::path()).removeRecursively());
        LoggerUtil::e(QStringLiteral("hello"));
        LoggerUtil::instance().waitForWrites();
        // The data folder is created hidden.
        QVERIFY(QFileInfo(DataFolder::path()).isHidden());
        QFile today(
            QDir(DataFolder::logPath()).filePath(MyLogOutput::fileName(QDate::currentDate())));
        QVERIFY(today.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(today.readAll());
        QVERIFY(text.contains(QStringLiteral("│ ⛔ zarnith_desktop: hello\n")));
        // The stack starts at the caller of the static entry point too.
        QVERIFY(text.contains(QRegularExpression(QStringLiteral("│ #0   \\S*test_logger\\("))));
        // No LoggerUtil frame appears in the file, so the stack skips the logger's own frames.
        QVERIFY(!text.contains(QStringLiteral("LoggerUtil")));
    }
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
