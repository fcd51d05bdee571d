/*
 * Appends each block to the file named for the block's local date, reusing one open QFile while
 * the path stays the same and the file still exists. After each write it deletes every file in the
 * folder except the ones named for today and yesterday.
 */
#include "core/MyLogOutput.h"

#include "core/DataFolder.h"

#include <QDir>
#include <QFileInfo>

MyLogOutput::MyLogOutput(QString folder) : _folder(std::move(folder)) {}

QString MyLogOutput::fileName(QDate date) {
    // No zero padding: month 1 and day 5 give a name ending in "-1-5.txt".
    return QStringLiteral("%1-%2-%3.txt").arg(date.year()).arg(date.month()).arg(date.day());
}

void MyLogOutput::write(const QStringList& lines, const QDateTime& now) {
    // If the folder cannot be made, the block is dropped and no old files are removed.
    if (!DataFolder::ensure(_folder))
        return;
    if (QFile* stream = streamFor(pathFor(now.date()))) {
        stream->write((lines.join(u'\n') + u'\n').toUtf8());
        stream->flush();
    }
    deleteOldFiles(now);
}

// Keeps one stream open and moves to a new one when the day's file is not
// there yet (first block after midnight, or the file was removed).
QFile* MyLogOutput::streamFor(const QString& path) {
    // The existence check reopens the file when it was deleted while the handle was still open.
    if (_stream && _stream->fileName() == path && QFileInfo::exists(path))
        return _stream.get();
    auto stream = std::make_unique<QFile>(path);
    if (!stream->open(QIODevice::WriteOnly | QIODevice::Append))
        return nullptr;
    _stream = std::move(stream);
    return _stream.get();
}

void MyLogOutput::deleteOldFiles(const QDateTime& now) const {
    // Files are kept by name only, so any other file in the folder, whatever its name, is deleted.
    const QStringList keep{fileName(now.date()), fileName(now.addSecs(-24 * 3600).date())};
    QDir folder(_folder);
    const auto filter = QDir::Files | QDir::Hidden | QDir::System;
    for (const QString& name : folder.entryList(filter)) {
        if (!keep.contains(name))
            folder.remove(name);
    }
}

QString MyLogOutput::pathFor(QDate date) const {
    return QDir::toNativeSeparators(_folder + QLatin1Char('/') + fileName(date));
}
