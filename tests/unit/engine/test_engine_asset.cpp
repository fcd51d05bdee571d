/*
 * Checks that the library asset OpenConnectManager installs is byte for byte the engine library
 * built at XPROXY_LIBRARY.
 */
#include "engine/OpenConnectManager.h"

#include <QFile>
#include <QTest>

class TestEngineAsset : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void carriesTheBuiltEngine() {
        QFile asset(OpenConnectManager::kLibraryAsset);
        QFile built(QStringLiteral(XPROXY_LIBRARY));
        QVERIFY(asset.open(QIODevice::ReadOnly));
        QVERIFY(built.open(QIODevice::ReadOnly));
        QVERIFY(asset.readAll() == built.readAll());
    }
};

QTEST_GUILESS_MAIN(TestEngineAsset)
#include "test_engine_asset.moc"
