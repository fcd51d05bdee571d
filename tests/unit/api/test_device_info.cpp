/*
 * Checks that DeviceInfo reads the machine-id and os-release files it is given by path, and that
 * it reports window metrics once they are set. The os-release rows cover double quotes, single
 * quotes with a dotted version, and escaped quotes inside a value; majorVersion takes the part
 * before the first dot, so 22.04 gives 22.
 */
#include "platform/DeviceInfo.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestDeviceInfo : public QObject {
    Q_OBJECT
private slots:
    void readsOsRelease_data();
    void readsOsRelease();
    void missingFilesGiveEmptyFacts();
    void windowMetricsOnceReported();
};

void TestDeviceInfo::readsOsRelease_data() {
    QTest::addColumn<QByteArray>("osRelease");
    QTest::addColumn<QString>("productName");
    QTest::addColumn<int>("majorVersion");
    QTest::newRow("quoted") << QByteArray("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                          "(bookworm)\"\nVERSION_ID=\"12\"\n")
                            << "Debian GNU/Linux 12 (bookworm)" << 12;
    QTest::newRow("dotted version") << QByteArray("PRETTY_NAME='Ubuntu 22.04.3 LTS'\n"
                                                  "VERSION_ID=22.04\n")
                                    << "Ubuntu 22.04.3 LTS" << 22;
    QTest::newRow("escaped quote") << QByteArray("PRETTY_NAME=\"My \\\"Box\\\" OS\"\n"
                                                 "VERSION_ID=3\n")
                                   << "My \"Box\" OS" << 3;
}

void TestDeviceInfo::readsOsRelease() {
    QFETCH(QByteArray, osRelease);
    QTemporaryDir folder;
    QFile file(folder.filePath("os-release"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(osRelease);
    file.close();
    // The machine-id path does not exist; only os-release matters here.
    const DeviceInfo info(folder.filePath("machine-id"), file.fileName());
    QTEST(info.productName(), "productName");
    QTEST(info.majorVersion(), "majorVersion");
}

void TestDeviceInfo::missingFilesGiveEmptyFacts() {
    // With both files missing, the id and product name are empty, yet buildNumber is still filled
    // and majorVersion falls back to its first dot-separated part.
    const DeviceInfo info("/nonexistent/machine-id", "/nonexistent/os-release");
    QCOMPARE(info.machineId(), QString());
    QCOMPARE(info.productName(), QString());
    QVERIFY(!info.buildNumber().isEmpty());
    QCOMPARE(info.majorVersion(), info.buildNumber().section('.', 0, 0).toInt());
}

void TestDeviceInfo::windowMetricsOnceReported() {
    DeviceInfo info("/nonexistent/machine-id", "/nonexistent/os-release");
    info.setWindowMetrics({2560, 1440}, 2.0);
    // Values come back exactly as given, not scaled by the ratio.
    QCOMPARE(info.windowPhysicalSize(), QSizeF(2560, 1440));
    QCOMPARE(info.windowPixelRatio(), 2.0);
}

QTEST_GUILESS_MAIN(TestDeviceInfo)
#include "test_device_info.moc"
