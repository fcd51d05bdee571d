/*
 * Tests SpUtil, the JSON settings store, and the AesGcm helpers used to seal its secrets. Each
 * test gets a fresh temporary folder with the store file under config/, and every SpUtil call is a
 * coroutine run to completion with QCoro::waitFor. The cases cover first-run defaults, persistence
 * across instances with typed reads, ordering of unawaited writes, and sealing of the token and
 * password with a key file beside the store. They also cover damaged or unsealed data, setting an
 * unreadable file aside, sharing one file open among early calls, and retrying a failed open. The
 * final cases check seal and open directly.
 */
#include "core/AesGcm.h"
#include "core/ProtectedValue.h"
#include "core/SpUtil.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestSettings : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QString _storePath;

    // Returns empty bytes when the store file is missing.
    QByteArray storeFileBytes() const {
        QFile file(_storePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Creates the config folder if needed and replaces the store file with the given raw text.
    void writeStoreFile(const QByteArray& text) const {
        QVERIFY(QDir().mkpath(QFileInfo(_storePath).path()));
        QFile file(_storePath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // A user record with an id, a name and a guest flag, compared whole after a round trip.
    static UserInfoEntity sampleUser() {
        UserInfoEntity user;
        user.userId = 1234567;
        user.userName = QStringLiteral("游客1234567");
        user.isGuest = 1;
        return user;
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        QVERIFY(_dir.isValid());
        QDir(_dir.path()).removeRecursively();
        QDir().mkpath(_dir.path());
        // The store file is one folder down, so tests can also check sibling files such as the key
        // and set-aside copies.
        _storePath = _dir.filePath(QStringLiteral("config/settings.json"));
    }

    // A missing file reads as defaults: empty strings, 0, false and no records.
    void firstRunGivesDefaults() {
        SpUtil store(_storePath);
        QCOMPARE(QCoro::waitFor(store.getString(StoreKeys::token)), QString());
        QCOMPARE(QCoro::waitFor(store.getInt(StoreKeys::userid)), 0);
        QCOMPARE(QCoro::waitFor(store.getProxyMode()), 0);
        QCOMPARE(QCoro::waitFor(store.getSocialMode()), false);
        QCOMPARE(QCoro::waitFor(store.getPassword()), QString());
        QVERIFY(!QCoro::waitFor(store.getUserInfo()));
        QVERIFY(!QCoro::waitFor(store.getBaseInfo()));
    }

    void valuesSurviveARestartWithTheirTypes() {
        {
            // This instance is destroyed at the end of the scope, before a second instance reads
            // the same file.
            SpUtil store(_storePath);
            QVERIFY(QCoro::waitFor(store.putString(StoreKeys::username, QStringLiteral("a@b.cn"))));
            // 9876543210 does not fit in 32 bits, so this round trip only passes if the integer is
            // kept as 64 bits.
            QVERIFY(QCoro::waitFor(store.putInt(StoreKeys::userid, 9876543210LL)));
            QVERIFY(QCoro::waitFor(store.setProxyMode(21)));
            QVERIFY(QCoro::waitFor(store.putBool(QStringLiteral("flag"), true)));
            QVERIFY(QCoro::waitFor(store.putString(StoreKeys::token, QStringLiteral("tok-1"))));
            QVERIFY(QCoro::waitFor(store.setPassword(QStringLiteral("密码123"))));
            QVERIFY(QCoro::waitFor(store.setUserInfo(sampleUser())));
        }
        SpUtil store(_storePath);
        QCOMPARE(QCoro::waitFor(store.getString(StoreKeys::username)), QStringLiteral("a@b.cn"));
        QCOMPARE(QCoro::waitFor(store.getInt(StoreKeys::userid)), 9876543210LL);
        QCOMPARE(QCoro::waitFor(store.getProxyMode()), 21);
        QCOMPARE(QCoro::waitFor(store.getBool(QStringLiteral("flag"))), true);
        QCOMPARE(QCoro::waitFor(store.getString(StoreKeys::token)), QStringLiteral("tok-1"));
        QCOMPARE(QCoro::waitFor(store.getPassword()), QStringLiteral("密码123"));
        QCOMPARE(QCoro::waitFor(store.getUserInfo()), std::optional(sampleUser()));
        // A value is read back only as the type it was stored with.
        QCOMPARE(QCoro::waitFor(store.getString(StoreKeys::userid)), QString());
        QCOMPARE(QCoro::waitFor(store.getInt(StoreKeys::username)), 0);
    }

    void readAfterUnawaitedWriteSeesIt() {
        SpUtil store(_storePath);
        // init is awaited first so the store is open. The following write is started but not
        // awaited, and the read right after it must already see it.
        QCoro::waitFor(store.init());
        auto write = store.putString(StoreKeys::username, QStringLiteral("first"));
        QCOMPARE(QCoro::waitFor(store.getString(StoreKeys::username)), QStringLiteral("first"));
        // The same holds for a removal: the read right after it must find no record.
        auto removal = store.removeUserInfo();
        QVERIFY(!QCoro::waitFor(store.getUserInfo()));
        QVERIFY(QCoro::waitFor(write));
        QVERIFY(QCoro::waitFor(removal));
    }

    void removedValuesReadAsAbsent() {
        SpUtil store(_storePath);
        QVERIFY(QCoro::waitFor(store.setUserInfo(sampleUser())));
        QVERIFY(QCoro::waitFor(store.setPassword(QStringLiteral("pw"))));
        QVERIFY(QCoro::waitFor(store.removeUserInfo()));
        QVERIFY(QCoro::waitFor(store.removePassword()));
        // Removing a key that was never set still reports success.
        QVERIFY(QCoro::waitFor(store.remove(QStringLiteral("never-set"))));
        SpUtil reopened(_storePath);
        QVERIFY(!QCoro::waitFor(reopened.getUserInfo()));
        QCOMPARE(QCoro::waitFor(reopened.getPassword()), QString());
    }

    void secretsNeverReachTheFileInTheClear() {
        const QString token = QStringLiteral("tok-SECRET-4711");
        const QString password = QStringLiteral("pw-SECRET-0815");
        {
            SpUtil store(_storePath);
            QVERIFY(QCoro::waitFor(store.putString(StoreKeys::token, token)));
            QVERIFY(QCoro::waitFor(store.setPassword(password)));
        }
        // Neither secret's UTF-8 text appears on disk, and the marker appears exactly twice, once
        // per sealed value.
        const QByteArray onDisk = storeFileBytes();
        QVERIFY(!onDisk.contains(token.toUtf8()));
        QVERIFY(!onDisk.contains(password.toUtf8()));
        QCOMPARE(onDisk.count(ProtectedValue::kMarker), 2);

        const QFileInfo keyFile(_dir.filePath(QStringLiteral("config/settings.key")));
        QVERIFY(keyFile.exists());
        // 0x0077 covers the group and other bits of QFileDevice::Permissions, so the key file has
        // neither.
        QCOMPARE(keyFile.permissions() & 0x0077, QFileDevice::Permissions());

        // Without its key a sealed value reads as empty rather than as garbage.
        QVERIFY(QFile::remove(keyFile.filePath()));
        SpUtil withoutKey(_storePath);
        QCOMPARE(QCoro::waitFor(withoutKey.getString(StoreKeys::token)), QString());
        QCOMPARE(QCoro::waitFor(withoutKey.getPassword()), QString());
    }

    void unsealedSecretsReadUnchanged() {
        // A file holding the token and password as plain strings reads them back unchanged.
        writeStoreFile("{\"token\": \"legacy-token\", \"StoreKeys.password\": \"legacy-pw\"}");
        SpUtil store(_storePath);
        QCOMPARE(QCoro::waitFor(store.getString(StoreKeys::token)), QStringLiteral("legacy-token"));
        QCOMPARE(QCoro::waitFor(store.getPassword()), QStringLiteral("legacy-pw"));
    }

    // Each row is the raw JSON placed after the baseInfo key. The first five are JSON strings
    // whose text is not a usable record; the last is an object where a string belongs.
    void damagedRecordReadsAsNoRecord_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("not JSON") << QByteArray("\"{userId: 1\"");
        QTest::newRow("a list") << QByteArray("\"[1, 2]\"");
        QTest::newRow("empty object") << QByteArray("\"{}\"");
        QTest::newRow("empty text") << QByteArray("\"\"");
        // The apiUrls field holds a number where a list belongs.
        QTest::newRow("broken list field") << QByteArray("\"{\\\"apiUrls\\\": 5}\"");
        QTest::newRow("not text") << QByteArray("{\"apiUrls\": []}");
    }

    void damagedRecordReadsAsNoRecord() {
        QFETCH(QByteArray, stored);
        writeStoreFile("{\"StoreKeys.baseInfo\": " + stored + "}");
        SpUtil store(_storePath);
        QVERIFY(!QCoro::waitFor(store.getBaseInfo()));
    }

    void unreadableFileIsKeptAsideAndDefaultsUsed() {
        // Twelve bytes that include a NUL and 0xff, so the file is neither valid UTF-8 nor JSON.
        // The explicit length keeps everything after the leading NUL.
        const QByteArray garbage("\x00\xff{not json", 12);
        writeStoreFile(garbage);
        SpUtil store(_storePath);
        // The unreadable file gives defaults, and the first write then saves a fresh file.
        QCOMPARE(QCoro::waitFor(store.getString(StoreKeys::username)), QString());
        QVERIFY(QCoro::waitFor(store.putString(StoreKeys::username, QStringLiteral("fresh"))));

        // The bad file is kept beside the store under a settings.json.corrupt- name with a suffix.
        // Exactly one such copy exists, and it matches the original byte for byte.
        const QStringList aside = QDir(_dir.filePath(QStringLiteral("config")))
                                      .entryList({QStringLiteral("settings.json.corrupt-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(_dir.filePath(QStringLiteral("config/") + aside.first()));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), garbage);
        SpUtil reopened(_storePath);
        QCOMPARE(QCoro::waitFor(reopened.getString(StoreKeys::username)), QStringLiteral("fresh"));
    }

    void firstUsesShareOneOpen() {
        writeStoreFile("{\"userid\": 42}");
        SpUtil store(_storePath);
        // Both start before the file is read; a second open would replace the
        // first caller's fresh value with the file's old contents.
        auto write = store.putInt(StoreKeys::userid, 7);
        auto read = store.getInt(StoreKeys::userid);
        // The read returns the unawaited write's 7, not the 42 in the file.
        QCOMPARE(QCoro::waitFor(read), 7);
        QVERIFY(QCoro::waitFor(write));
        QCOMPARE(QCoro::waitFor(store.getInt(StoreKeys::userid)), 7);
    }

    void failedOpenRunsOnDefaultsAndRetries() {
        QVERIFY(QDir().mkpath(_storePath)); // a folder where the file belongs
        SpUtil store(_storePath);
        // Each failed open attempt logs a warning with this prefix. Expecting it before both calls
        // shows that the second call tries to open again and fails again: the read falls back to 0
        // and the write returns false.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^SpUtil初始化失败: ")));
        QCOMPARE(QCoro::waitFor(store.getProxyMode()), 0);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^SpUtil初始化失败: ")));
        QVERIFY(!QCoro::waitFor(store.setProxyMode(1)));

        // Once the folder is gone, the next call opens the file, so an earlier failed open is not
        // kept.
        QVERIFY(QDir(_storePath).removeRecursively());
        QVERIFY(QCoro::waitFor(store.setProxyMode(1)));
        QCOMPARE(QCoro::waitFor(store.getProxyMode()), 1);
    }

    void sealedBytesOpenOnlyWhenIntact_data() {
        QTest::addColumn<int>("flippedByte"); // -1: none
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<bool>("opens");
        QTest::newRow("intact") << -1 << false << true;
        // The rows take the nonce as 12 bytes: offset 0 lies in the nonce, 14 in the 5-byte
        // ciphertext and 12+5+3 in the tag.
        QTest::newRow("nonce changed") << 0 << false << false;
        QTest::newRow("ciphertext changed") << 14 << false << false;
        QTest::newRow("tag changed") << 12 + 5 + 3 << false << false;
        QTest::newRow("other key") << -1 << true << false;
    }

    void sealedBytesOpenOnlyWhenIntact() {
        QFETCH(int, flippedByte);
        QFETCH(bool, otherKey);
        QFETCH(bool, opens);
        const QByteArray key = AesGcm::randomBytes(AesGcm::kKeySize);
        QByteArray sealed = AesGcm::seal(key, "hello");
        // The length is the nonce size plus the 5 plaintext bytes plus the tag size, so sealing
        // adds no padding.
        QCOMPARE(sealed.size(), AesGcm::kNonceSize + 5 + AesGcm::kTagSize);
        if (flippedByte >= 0)
            sealed[flippedByte] = char(sealed[flippedByte] ^ 0x01);
        // The other key is a fresh random 32 bytes.
        const auto opened = AesGcm::open(otherKey ? AesGcm::randomBytes(32) : key, sealed);
        QCOMPARE(opened.has_value(), opens);
        if (opens)
            QCOMPARE(*opened, QByteArray("hello"));
    }

    void sealingUsesAFreshNonce() {
        const QByteArray key = AesGcm::randomBytes(AesGcm::kKeySize);
        // Two seals of the same text under one key must differ, since each draws a new nonce. The
        // digest of "abc" is then checked against a fixed hex value.
        QVERIFY(AesGcm::seal(key, "same") != AesGcm::seal(key, "same"));
        QCOMPARE(AesGcm::sha256("abc").toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
