#pragma once

#include <QSizeF>
#include <QString>

// Facts about this machine that the backend receives with a sign-in and a log upload.
class DeviceInfo {
public:
    static DeviceInfo& instance();
    explicit DeviceInfo(QString machineIdFile = QStringLiteral("/etc/machine-id"),
                        QString osReleaseFile = QStringLiteral("/etc/os-release"));

    // Empty when the file is missing.
    QString machineId() const;
    // PRETTY_NAME of os-release, empty when missing.
    QString productName() const;
    // The kernel release stands in for a build number.
    QString buildNumber() const;
    // Major part of VERSION_ID, else of the kernel release; 0 when neither has one.
    int majorVersion() const;
    // Two-letter code of the device language, e.g. "zh".
    QString languageCode() const;

    // The first window's physical size and pixel ratio; the primary screen's until the window
    // reports its own.
    QSizeF windowPhysicalSize() const;
    qreal windowPixelRatio() const;
    void setWindowMetrics(QSizeF physicalSize, qreal pixelRatio);

private:
    QString osReleaseValue(const QString& key) const;

    QString machineIdFile;
    QString osReleaseFile;
    QSizeF physicalSize;
    qreal pixelRatio = 1.0;
    bool windowReported = false;
};
