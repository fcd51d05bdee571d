#pragma once

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <memory>

// Appends blocks to one file per local day in the log folder and keeps only
// today's and yesterday's files. Not thread-safe: one writer thread uses it.
class MyLogOutput {
public:
    explicit MyLogOutput(QString folder);

    // "2026-1-5.txt": the local date without leading zeros. The log upload
    // looks for today's file under the same name.
    static QString fileName(QDate date);

    // A failed write loses this block only.
    void write(const QStringList& lines, const QDateTime& now);

private:
    QFile* streamFor(const QString& path);
    void deleteOldFiles(const QDateTime& now) const;
    QString pathFor(QDate date) const;

    QString _folder;
    std::unique_ptr<QFile> _stream;
};
