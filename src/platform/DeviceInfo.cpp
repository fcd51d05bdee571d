/*
 * Reports device facts to callers. The machine id and os-release values are re-read from their two
 * files on every call, and the kernel version serves as the build number. Window size and pixel
 * ratio come from setWindowMetrics once that has run, and from the primary screen before then.
 * instance() is a lazily built singleton created with the constructor's default arguments.
 */
#include "platform/DeviceInfo.h"

#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QSysInfo>

namespace {

QString readTrimmed(const QString& path) {
    QFile file(path);
    // A missing or unreadable file yields an empty string, so every value read from it is empty
    // too.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).trimmed();
}

// os-release values follow shell quoting: optional quotes, backslash escapes inside.
QString unquoted(QString value) {
    // Quotes are stripped only when both ends match: "Foo Linux" in double quotes becomes Foo
    // Linux, while a lone leading quote is kept.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    QString plain;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash is dropped and the next character is kept as it is; a trailing lone
        // backslash stays.
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        plain += value[i];
    }
    return plain;
}

const QScreen* primaryScreen() {
    // Without a QGuiApplication there is no screen to ask, and the callers fall back to an empty
    // size and a ratio of 1.
    return qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
}

int leadingNumber(const QString& text) {
    // "22.04" gives 22; text without a leading number gives 0.
    return text.section('.', 0, 0).toInt();
}

} // namespace

DeviceInfo& DeviceInfo::instance() {
    static DeviceInfo info;
    return info;
}

DeviceInfo::DeviceInfo(QString machineIdFile, QString osReleaseFile)
    : machineIdFile(std::move(machineIdFile)), osReleaseFile(std::move(osReleaseFile)) {}

QString DeviceInfo::machineId() const {
    return readTrimmed(machineIdFile);
}

QString DeviceInfo::productName() const {
    return osReleaseValue(QStringLiteral("PRETTY_NAME"));
}

QString DeviceInfo::buildNumber() const {
    return QSysInfo::kernelVersion();
}

int DeviceInfo::majorVersion() const {
    const QString versionId = osReleaseValue(QStringLiteral("VERSION_ID"));
    // With no VERSION_ID the kernel version is used instead, so "6.5.0" gives 6.
    return leadingNumber(versionId.isEmpty() ? buildNumber() : versionId);
}

QString DeviceInfo::languageCode() const {
    return QLocale::languageToCode(QLocale::system().language());
}

QString DeviceInfo::osReleaseValue(const QString& key) const {
    const QString prefix = key + '=';
    // The first line with the key wins, and its value is trimmed before unquoting.
    for (const QString& line : readTrimmed(osReleaseFile).split('\n')) {
        if (line.startsWith(prefix))
            return unquoted(line.mid(prefix.size()).trimmed());
    }
    return {};
}

QSizeF DeviceInfo::windowPhysicalSize() const {
    if (windowReported)
        return physicalSize;
    const QScreen* screen = primaryScreen();
    // The logical size times the ratio gives physical pixels: 1920×1080 at 1.5 becomes 2880×1620.
    return screen ? QSizeF(screen->size()) * screen->devicePixelRatio() : QSizeF();
}

qreal DeviceInfo::windowPixelRatio() const {
    if (windowReported)
        return pixelRatio;
    const QScreen* screen = primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

void DeviceInfo::setWindowMetrics(QSizeF size, qreal ratio) {
    physicalSize = size;
    pixelRatio = ratio;
    // Once set, the flag stays set, so the screen is no longer consulted.
    windowReported = true;
}
