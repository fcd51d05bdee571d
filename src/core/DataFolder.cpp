#include "core/DataFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString kFolderName = QStringLiteral(".qvmbr_zarnith");

QString join(const QString& parent, const QString& child) {
    return QDir::toNativeSeparators(parent + QLatin1Char('/') + child);
}

// The one place that hides a new data folder. On Linux its leading dot is
// what hides it, so there is no attribute to set; a platform with a hidden
// attribute sets it here.
void hideFolder(const QString& folder) {
    Q_ASSERT(QFileInfo(folder).isHidden());
}

} // namespace

QString DataFolder::path() {
    return join(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), kFolderName);
}

QString DataFolder::libsPath() {
    return join(path(), QStringLiteral("libs"));
}

QString DataFolder::logPath() {
    return join(path(), QStringLiteral("log"));
}

bool DataFolder::ensure(const QString& folder) {
    if (QFileInfo(folder).isDir())
        return true;
    const QString dataFolder = path();
    const bool dataFolderExisted = QFileInfo::exists(dataFolder);
    const bool created = QDir().mkpath(folder);
    if (!dataFolderExisted && QFileInfo::exists(dataFolder))
        hideFolder(dataFolder);
    return created;
}
