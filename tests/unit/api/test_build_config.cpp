/*
 * Checks BuildConfig's defaults, its JSON override text and file, how the override file is
 * located, and the page addresses built from its site fields. Each test starts from
 * BuildConfig::defaults() rather than the shared instance, so no test changes the global
 * configuration. The malformed rows show that an override is all or nothing: any error leaves
 * every field at its default and returns a non-empty message.
 */
#include "api/BuildConfig.h"

#include <QTemporaryDir>
#include <QTest>

class TestBuildConfig : public QObject {
    Q_OBJECT
private slots:
    void defaultsAreComplete();
    void overrideReplacesNamedValues();
    void malformedOverrideKeepsEverything_data();
    void malformedOverrideKeepsEverything();
    void overrideFileLocation_data();
    void overrideFileLocation();
    void pageAddresses();
};

void TestBuildConfig::defaultsAreComplete() {
    const BuildConfig config = BuildConfig::defaults();
    // Five built-in base URLs, all HTTPS, plus one plain-HTTP base URL.
    QCOMPARE(config.baseUrlList.size(), 5);
    for (const QString& url : config.baseUrlList)
        QVERIFY(url.startsWith("https://"));
    QVERIFY(config.plainBaseUrl.startsWith("http://"));
    QCOMPARE(config.defaultUserId, 7391842);
    QCOMPARE(config.fallbackProxyPassword, QString("602913"));
    QVERIFY(!BuildConfig::appVersion().isEmpty());
}

void TestBuildConfig::overrideReplacesNamedValues() {
    QTemporaryDir folder;
    BuildConfig config = BuildConfig::defaults();
    // A relative extraCaFile resolves against the folder given as the second argument, an unknown
    // key such as futureKey is ignored, and fields not named keep their defaults, as telemetryHost
    // shows.
    const auto error = config.applyOverrideText(
        R"({"baseUrls":["https://127.0.0.1:4431"],"defaultUserId":1234567,
            "extraCaFile":"state/ca.pem","futureKey":{"x":1}})",
        folder.path());
    QCOMPARE(error, std::nullopt);
    QCOMPARE(config.baseUrlList, QStringList{"https://127.0.0.1:4431"});
    QCOMPARE(config.defaultUserId, 1234567);
    QCOMPARE(config.extraCaFile, folder.filePath("state/ca.pem"));
    QCOMPARE(config.telemetryHost, BuildConfig::defaults().telemetryHost);
}

void TestBuildConfig::malformedOverrideKeepsEverything_data() {
    QTest::addColumn<QByteArray>("text");
    // Each row must be rejected: broken JSON, a non-object top level, wrong element or value
    // types, a negative user id, and a user id given as text.
    QTest::newRow("not json") << QByteArray("{\"baseUrls\": [");
    QTest::newRow("not an object") << QByteArray("[1, 2]");
    QTest::newRow("url list of numbers") << QByteArray(R"({"baseUrls":[1]})");
    QTest::newRow("text as number") << QByteArray(R"({"webSite":5})");
    QTest::newRow("negative user id") << QByteArray(R"({"defaultUserId":-4})");
    QTest::newRow("user id as text") << QByteArray(R"({"defaultUserId":"7391842"})");
    // webSite is valid but extraCaFile is null, so the error comes after a good key; webSite must
    // still hold its default, so nothing is half applied.
    QTest::newRow("late error") << QByteArray(R"({"webSite":"https://x","extraCaFile":null})");
}

void TestBuildConfig::malformedOverrideKeepsEverything() {
    QFETCH(QByteArray, text);
    BuildConfig config = BuildConfig::defaults();
    const auto error = config.applyOverrideText(text, {});
    QVERIFY(error && !error->isEmpty());
    QCOMPARE(config.webSite, BuildConfig::defaults().webSite);
    QCOMPARE(config.baseUrlList, BuildConfig::defaults().baseUrlList);
    QCOMPARE(config.defaultUserId, BuildConfig::defaults().defaultUserId);

    // A missing override file is reported as an error whose text names the path.
    const auto missing = config.applyOverrideFile("/nonexistent/zarnith.json");
    QVERIFY(missing && missing->contains("/nonexistent/zarnith.json"));
}

void TestBuildConfig::overrideFileLocation_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("expected");
    // Precedence is --config, as a separate argument or joined with =, ahead of the environment
    // variable; with neither the path is empty.
    QTest::newRow("flag") << QStringList{"zarnith", "--config", "a.json"} << ""
                          << "a.json";
    QTest::newRow("flag with =") << QStringList{"zarnith", "--config=b.json"} << ""
                                 << "b.json";
    QTest::newRow("flag beats env") << QStringList{"zarnith", "--config", "a.json"} << "e.json"
                                    << "a.json";
    QTest::newRow("env") << QStringList{"zarnith"} << "e.json"
                         << "e.json";
    QTest::newRow("none") << QStringList{"zarnith"} << ""
                          << "";
}

void TestBuildConfig::overrideFileLocation() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, environment);
    // Each row sets the variable, even to an empty value, so a value from an earlier row never
    // leaks into the next.
    qputenv("ZARNITH_CONFIG", environment.toUtf8());
    QTEST(BuildConfig::overrideFilePath(arguments), "expected");
}

void TestBuildConfig::pageAddresses() {
    BuildConfig config = BuildConfig::defaults();
    // A trailing slash on webSite and none on helpCentre both give single-slash joins, and the eid
    // is percent-encoded, its space becoming %20.
    config.webSite = "https://www.example.net/";
    config.helpCentre = "https://help.example.net";
    config.helpCentreEid = "a b";
    QCOMPARE(config.downloadPageUrl(), QString("https://www.example.net/download/"));
    QCOMPARE(config.serviceAgreementUrl(), QString("https://www.example.net/fuwuxieyi.html"));
    QCOMPARE(config.privacyAgreementUrl(), QString("https://www.example.net/yinsixieyi.html"));
    QCOMPARE(config.helpCentreUrl(),
             QString("https://help.example.net/widget/standalone.html?eid=a%20b"));
}

QTEST_GUILESS_MAIN(TestBuildConfig)
#include "test_build_config.moc"
