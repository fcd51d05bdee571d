/*
 * Tests JsonConvert and the entity records. Conversions to scalars, records and lists are lenient:
 * a failed one yields an empty optional and writes a debug line. fromJson reads records, while
 * toJson and toJsonText write every key in field-table order. The file also covers required
 * fields, API envelopes, the class registry, and a random-JSON fuzz run. Helpers: DebugLines
 * captures one logging category; describe and convertAs turn an optional result into comparable
 * text; GarbageJson generates random nested JSON that uses keys the records know.
 */
#include "model/Entities.h"

#include <QRandomGenerator>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// toStdString yields UTF-8, so non-ASCII literals reach the parser intact.
Json parse(const QString& text) {
    return Json::parse(text.toStdString());
}

// Captures the converter's debug console lines while alive.
class DebugLines {
public:
    // s_lines is cleared first, so lines logged before this object exists are not counted. The
    // previous handler is saved so the destructor can put it back.
    DebugLines() {
        s_lines.clear();
        m_previous = qInstallMessageHandler(&DebugLines::capture);
    }
    ~DebugLines() { qInstallMessageHandler(m_previous); }
    const QStringList& lines() const { return s_lines; }

private:
    // Only messages of this one category are kept. Every other message is dropped rather than
    // forwarded to the previous handler, so other output is silent while a DebugLines is alive.
    static void capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (QByteArray(context.category) == "zarnith.model.convert")
            s_lines.append(message);
    }
    // Static because capture is a plain function pointer with no instance to write into.
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// The converted value as comparable text, "<nothing>" when absent.
template <class T> QString describe(const std::optional<T>& value) {
    if (!value)
        return u"<nothing>"_s;
    // Doubles use 'g' with 17 digits, enough to round-trip, yet 25.0 still prints as "25" and 30.5
    // as "30.5". Date-times go to UTC, so 12:20:30+02:00 prints as 10:20:30Z. Any other type falls
    // back to dump().
    if constexpr (std::is_same_v<T, QString>)
        return *value;
    else if constexpr (std::is_same_v<T, qint64>)
        return QString::number(*value);
    else if constexpr (std::is_same_v<T, double>)
        return QString::number(*value, 'g', 17);
    else if constexpr (std::is_same_v<T, bool>)
        return *value ? u"true"_s : u"false"_s;
    else if constexpr (std::is_same_v<T, QDateTime>)
        return value->toUTC().toString(Qt::ISODate);
    else
        return QString::fromStdString(value->dump());
}

// Any name not matched here, such as "Map", converts to Json and is dumped. The "map object" row
// expects the dump to keep the input key order b, a.
QString convertAs(const QString& type, const Json& value) {
    const JsonConvert& converter = JsonConvert::instance();
    if (type == "String"_L1)
        return describe(converter.convert<QString>(value));
    if (type == "int"_L1)
        return describe(converter.convert<qint64>(value));
    if (type == "double"_L1)
        return describe(converter.convert<double>(value));
    if (type == "bool"_L1)
        return describe(converter.convert<bool>(value));
    if (type == "DateTime"_L1)
        return describe(converter.convert<QDateTime>(value));
    return describe(converter.convert<Json>(value));
}

// Random JSON of every kind, nested, with keys a record knows so the fields get exercised.
class GarbageJson {
public:
    // The seed makes the sequence repeat, so a failing value shows up again on every run.
    GarbageJson(quint32 seed, QStringList keys) : m_random(seed), m_keys(std::move(keys)) {}

    Json next(int depth = 0) {
        // bounded(9) picks from kinds 0–8. Beyond depth 3 it picks only from 0–6, which excludes
        // arrays and objects, so containers appear only at depths 0–3 and values nest at most five
        // levels.
        switch (m_random.bounded(depth > 3 ? 7 : 9)) {
        case 0:
            return nullptr;
        case 1:
            return m_random.bounded(2) == 1;
        case 2:
            // The same 64 random bits are produced as both signed and unsigned. The unsigned form
            // reaches values above the qint64 range.
            return qint64(m_random.generate64());
        case 3:
            return quint64(m_random.generate64());
        case 4:
            // The factor is in [-0.5, 0.5) and the power is 10^-5 to 10^29, so the magnitudes
            // range from tiny fractions to far beyond qint64.
            return (m_random.generateDouble() - 0.5) * std::pow(10.0, m_random.bounded(-5, 30));
        case 5:
            return pickText().toStdString();
        case 6:
            return pickKey().toStdString();
        case 7: {
            Json array = Json::array();
            // Arrays get 0–4 elements. Objects get 0–7 draws, and a repeated key overwrites the
            // earlier one, so an object can end up with fewer keys.
            for (int i = m_random.bounded(5); i > 0; --i)
                array.push_back(next(depth + 1));
            return array;
        }
        default: {
            Json object = Json::object();
            for (int i = m_random.bounded(8); i > 0; --i)
                object[pickKey().toStdString()] = next(depth + 1);
            return object;
        }
        }
    }

private:
    // Needs a non-empty key list. convertGarbageWithoutThrowing always adds NodeInfoEntity's keys.
    QString pickKey() { return m_keys.at(m_random.bounded(qsizetype(m_keys.size()))); }
    QString pickText() {
        // Texts chosen to sit on the edges of the number, flag and date parsing that the
        // convertsScalars rows exercise.
        static const QStringList texts = {u""_s,      u"0x"_s,       u"-0x8000000000000000"_s,
                                          u"1e400"_s, u"nan"_s,      u" 17 "_s,
                                          u"3.9"_s,   u"中国香港"_s, u"2024-13-45T99:99"_s,
                                          u"true"_s,  u"+-1"_s,      u"99999999999999999999"_s};
        return texts.at(m_random.bounded(qsizetype(texts.size())));
    }

    QRandomGenerator m_random;
    QStringList m_keys;
};

template <class E> QStringList keysOf() {
    QStringList keys;
    // E::fields() yields a tuple of field descriptors. The fold appends each descriptor's key in
    // tuple order, reading it as Latin-1.
    std::apply([&](const auto&... field) { (keys.append(QString::fromLatin1(field.key)), ...); },
               E::fields());
    return keys;
}

template <class E> void convertGarbageWithoutThrowing(quint32 seed) {
    // Node keys are mixed in so that nested node lists inside areas get populated fields.
    GarbageJson garbage(seed, keysOf<E>() + keysOf<NodeInfoEntity>());
    for (int i = 0; i < 3000; ++i) {
        const Json value = garbage.next();
        // Every convert call must return without throwing, whatever the input. Only the envelope
        // is allowed to throw JsonReadError.
        try {
            JsonConvert::instance().convert<E>(value);
            JsonConvert::instance().convert<QList<E>>(value);
            JsonConvert::instance().convert<qint64>(value);
            JsonConvert::instance().convert<double>(value);
            JsonConvert::instance().convert<QDateTime>(value);
            // Wraps the value as the data of a code-0 envelope.
            ApiResponseEntity<E>::fromJson(Json{{"code", 0}, {"data", value}});
        } catch (const JsonReadError&) {
            // Only the envelope may throw, and only for a data array holding non-objects.
            QVERIFY2(value.is_array(), value.dump().c_str());
        } catch (const std::exception& error) {
            // QFAIL and QVERIFY2 return only from this helper. The calling slot goes on to its
            // next seed, but the test is already marked failed.
            QFAIL(qPrintable(u"%1 threw %2"_s.arg(QString::fromStdString(value.dump()),
                                                  QString::fromUtf8(error.what()))));
        }
    }
}

} // namespace

class ModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void convertsScalars_data();
    void convertsScalars();
    void writesDiagnosticsOnlyForFailedConversions();
    void readsFieldsLeniently_data();
    void readsFieldsLeniently();
    void brokenListFailsTheHoldingRecord_data();
    void brokenListFailsTheHoldingRecord();
    void readerRejectsNonObjectsAndBrokenListsDirectly();
    void writesEveryKeyInTableOrder_data();
    void writesEveryKeyInTableOrder();
    void roundTripsRecords();
    void requiredFieldsRefuseUnsetAccess();
    void readsEnvelopes_data();
    void readsEnvelopes();
    void readsEnvelopeListsAndUntypedData();
    void registryNamesEveryRecordInOrder();
    void garbageNeverThrowsFromConvert();
};

// Each row names a target type, raw JSON text, and the expected described result, with "<nothing>"
// for an empty optional.
void ModelTest::convertsScalars_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");

    const QString nothing = u"<nothing>"_s;
    QTest::newRow("null yields nothing") << u"int"_s << u"null"_s << nothing;
    QTest::newRow("number as text") << u"String"_s << u"5"_s << u"5"_s;
    QTest::newRow("fraction as text") << u"String"_s << u"3.5"_s << u"3.5"_s;
    QTest::newRow("flag as text") << u"String"_s << u"true"_s << u"true"_s;
    QTest::newRow("chinese text unchanged") << u"String"_s << u"\"中国\""_s << u"中国"_s;
    QTest::newRow("int unchanged") << u"int"_s << u"17"_s << u"17"_s;
    QTest::newRow("int from text") << u"int"_s << u"\"12\""_s << u"12"_s;
    // The text is trimmed, then read as signed hex: 0x1F is 31, giving -31.
    QTest::newRow("int from padded signed hex") << u"int"_s << u"\" -0x1F \""_s << u"-31"_s;
    // A leading zero does not mean octal: "010" reads as ten.
    QTest::newRow("int leading zero is decimal") << u"int"_s << u"\"010\""_s << u"10"_s;
    QTest::newRow("int from plus sign") << u"int"_s << u"\"+12\""_s << u"12"_s;
    // Fractions are truncated toward zero, so 3.9 gives 3 and -3.9 gives -3.
    QTest::newRow("int truncates fraction") << u"int"_s << u"3.9"_s << u"3"_s;
    QTest::newRow("int truncates toward zero") << u"int"_s << u"-3.9"_s << u"-3"_s;
    QTest::newRow("int from exponent text") << u"int"_s << u"\"1e3\""_s << u"1000"_s;
    QTest::newRow("int lowest") << u"int"_s << u"\"-9223372036854775808\""_s
                                << u"-9223372036854775808"_s;
    QTest::newRow("int digits then letters") << u"int"_s << u"\"12abc\""_s << nothing;
    QTest::newRow("int letters") << u"int"_s << u"\"abc\""_s << nothing;
    QTest::newRow("int double sign") << u"int"_s << u"\"--5\""_s << nothing;
    QTest::newRow("int bare hex prefix") << u"int"_s << u"\"0x\""_s << nothing;
    // This is above the qint64 range, so the conversion fails instead of wrapping around.
    QTest::newRow("int beyond range") << u"int"_s << u"18446744073709551615"_s << nothing;
    QTest::newRow("int from flag") << u"int"_s << u"true"_s << nothing;
    QTest::newRow("double from int") << u"double"_s << u"5"_s << u"5"_s;
    QTest::newRow("double from text") << u"double"_s << u"\" 30.5 \""_s << u"30.5"_s;
    QTest::newRow("double from exponent") << u"double"_s << u"\"2.5e1\""_s << u"25"_s;
    QTest::newRow("double letters") << u"double"_s << u"\"abc\""_s << nothing;
    QTest::newRow("double plus minus") << u"double"_s << u"\"+-1\""_s << nothing;
    QTest::newRow("bool 1") << u"bool"_s << u"1"_s << u"true"_s;
    // Only the number 1 counts as true; 2 is false.
    QTest::newRow("bool 2") << u"bool"_s << u"2"_s << u"false"_s;
    QTest::newRow("bool 0") << u"bool"_s << u"0"_s << u"false"_s;
    QTest::newRow("bool text 1") << u"bool"_s << u"\"1\""_s << u"true"_s;
    QTest::newRow("bool text true") << u"bool"_s << u"\"true\""_s << u"true"_s;
    // Text matching is case-sensitive: only "true" or "1" give true.
    QTest::newRow("bool text True") << u"bool"_s << u"\"True\""_s << u"false"_s;
    QTest::newRow("bool flag") << u"bool"_s << u"false"_s << u"false"_s;
    QTest::newRow("map object") << u"Map"_s << u"{\"b\":1,\"a\":2}"_s << u"{\"b\":1,\"a\":2}"_s;
    QTest::newRow("map from array") << u"Map"_s << u"[1]"_s << nothing;
    QTest::newRow("map from text") << u"Map"_s << u"\"{}\""_s << nothing;
    QTest::newRow("date-time") << u"DateTime"_s << u"\"2024-03-05T10:20:30Z\""_s
                               << u"2024-03-05T10:20:30Z"_s;
    // A blank is accepted in place of the T, and the offset is applied when converting to UTC.
    QTest::newRow("date-time with offset and blank")
        << u"DateTime"_s << u"\"2024-03-05 12:20:30+02:00\""_s << u"2024-03-05T10:20:30Z"_s;
    QTest::newRow("date-time garbage") << u"DateTime"_s << u"\"yesterday\""_s << nothing;
}

void ModelTest::convertsScalars() {
    QFETCH(QString, type);
    QFETCH(QString, json);
    QFETCH(QString, expected);
    QCOMPARE(convertAs(type, parse(json)), expected);
}

// A failed conversion writes one line that starts with the target's name, and a successful one
// writes none. QVERIFY2 prints the captured line if the prefix check fails.
void ModelTest::writesDiagnosticsOnlyForFailedConversions() {
    DebugLines debug;
    QCOMPARE(JsonConvert::instance().convert<double>("abc"), std::nullopt);
    QCOMPARE(debug.lines().size(), 1);
    QVERIFY2(debug.lines().first().startsWith("asT<double> "_L1),
             qPrintable(debug.lines().first()));

    QCOMPARE(JsonConvert::instance().convert<qint64>("12abc"), std::nullopt);
    QCOMPARE(JsonConvert::instance().convert<QString>(12), u"12"_s);
    QCOMPARE(debug.lines().size(), 1);

    // A record asked for from a non-object also fails with an empty optional, logged under the
    // record's name.
    QCOMPARE(JsonConvert::instance().convert<NodeInfoEntity>("text"), std::nullopt);
    QVERIFY(debug.lines().last().startsWith("asT<NodeInfoEntity> "_L1));
}

void ModelTest::readsFieldsLeniently_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");

    // The expected column is the record re-written, so every other field shows as null too.
    const QString node =
        uR"({"nodeId":%1,"nodeName":null,"nodeIP":null,"nodePort":%2,"udpPort":null,"pingPort":null,"vipLevel":null,"nodeType":null,"nodeStatus":null,"vendorType":null,"weight":null,"mill":null,"isPing":null,"machineType":null,"tagId":null,"devCount":null})"_s;
    QTest::newRow("node id as text") << uR"({"nodeId":"17"})"_s << node.arg("17", "null");
    // A fraction is truncated, so 17.8 becomes 17.
    QTest::newRow("node id as fraction") << uR"({"nodeId":17.8})"_s << node.arg("17", "null");
    // An unreadable field is left unset but the record itself still converts, as QVERIFY(node)
    // shows.
    QTest::newRow("node id as letters") << uR"({"nodeId":"abc"})"_s << node.arg("null", "null");
    // Unknown keys are skipped and do not appear in the written text.
    QTest::newRow("node port as text, unknown key ignored")
        << uR"({"nodePort":"443","extra":[1]})"_s << node.arg("null", "443");
}

void ModelTest::readsFieldsLeniently() {
    QFETCH(QString, json);
    QFETCH(QString, expected);
    const auto node = JsonConvert::instance().convert<NodeInfoEntity>(parse(json));
    QVERIFY(node);
    QCOMPARE(toJsonText(*node), expected);
}

// A list field that holds a non-object, or a non-null value that is not an array, makes the whole
// record unreadable. A null leaves the field unset (shown as -1). Junk inside a list's records
// does not fail the list.
void ModelTest::brokenListFailsTheHoldingRecord_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<int>("nodeCount");

    QTest::newRow("node list with a null") << uR"({"nodes":[{"nodeId":1},null]})"_s << false << 0;
    QTest::newRow("node list with a text") << uR"({"nodes":[{"nodeId":1},"x"]})"_s << false << 0;
    QTest::newRow("nodes as text") << uR"({"nodes":"x"})"_s << false << 0;
    QTest::newRow("nodes as object") << uR"({"nodes":{"nodeId":1}})"_s << false << 0;
    QTest::newRow("nodes null") << uR"({"nodes":null})"_s << true << -1;
    QTest::newRow("nodes empty") << uR"({"nodes":[]})"_s << true << 0;
    QTest::newRow("nodes with junk fields")
        << uR"({"nodes":[{"nodeId":"x"},{"nodePort":[]}]})"_s << true << 2;
}

void ModelTest::brokenListFailsTheHoldingRecord() {
    QFETCH(QString, json);
    QFETCH(bool, readable);
    QFETCH(int, nodeCount);

    const auto area = JsonConvert::instance().convert<AreaInfoEntity>(parse(json));
    QCOMPARE(area.has_value(), readable);
    if (area)
        QCOMPARE(area->nodes ? int(area->nodes->size()) : -1, nodeCount);

    // One level up the failure spreads through the list that holds the area.
    const Json result = {{"games", Json::array({parse(json)})}};
    QCOMPARE(JsonConvert::instance().convert<ResultAreaEntity>(result).has_value(), readable);
}

// fromJson itself throws JsonReadError where convert would return an empty optional.
void ModelTest::readerRejectsNonObjectsAndBrokenListsDirectly() {
    const Json nullNode = parse(uR"({"nodes":[null]})"_s);
    const Json textUrls = parse(uR"({"apiUrls":"https://a"})"_s);
    QVERIFY_THROWS_EXCEPTION(JsonReadError, fromJson<NodeInfoEntity>(Json::array()));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, fromJson<AreaInfoEntity>(nullNode));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, fromJson<BaseInfoEntity>(textUrls));

    // A nested record that fails leaves just that field unset.
    const auto user = fromJson<ResultUserInfoEntity>(parse(uR"({"token":"t","userInfo":"x"})"_s));
    QCOMPARE(user.token, u"t"_s);
    QCOMPARE(user.userInfo, std::nullopt);

    // The number 1 reads as true for this flag. A missing or null flag leaves it false.
    const auto area = fromJson<AreaInfoEntity>(parse(uR"({"isExpansion":1})"_s));
    QCOMPARE(area.isExpansion, true);
    QCOMPARE(fromJson<AreaInfoEntity>(Json::object()).isExpansion, false);
    const Json nullFlag = parse(uR"({"isExpansion":null})"_s);
    QCOMPARE(fromJson<AreaInfoEntity>(nullFlag).isExpansion, false);
}

// Each row pairs the text the writer produced with the full expected text. Unset fields appear as
// null in table order, and an empty string is written as "".
void ModelTest::writesEveryKeyInTableOrder_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("expected");

    ReqLoginEntity guest;
    guest.canalId = 10000;
    guest.macId = u"m"_s;
    guest.ostype = 1;
    guest.devName = u"Debian 12"_s;
    guest.appVer = u"1.0.0"_s;
    guest.sysVer = u"6"_s;
    guest.sysLan = u"zh"_s;
    guest.agentCode = u""_s;
    guest.screenWidth = u"1920.0"_s;
    guest.screenHeight = u"1080.0"_s;
    guest.devicePixelRatio = u"1.0"_s;
    QTest::newRow("guest login")
        << toJsonText(guest)
        << uR"({"userName":null,"passwd":null,"canalId":10000,"macId":"m","ostype":1,"devName":"Debian 12","appVer":"1.0.0","regType":null,"sysVer":"6","sysLan":"zh","removeId":null,"agentCode":"","screenWidth":"1920.0","screenHeight":"1080.0","devicePixelRatio":"1.0"})"_s;

    QTest::newRow("empty upload notice")
        << toJsonText(ReqUploadLogEntity{})
        << uR"({"log_file_path":null,"ostype_id":null,"os_version":null,"app_version":null,"userid":null})"_s;

    // The nested list holds the same record type. Each inner record writes its own unset fields as
    // null.
    ReqReportPingEntity report{.nodeId = 7, .mill = 40, .dst = u""_s, .mode = 2, .type = 0};
    report.nodeMills = QList{ReqReportPingEntity{.nodeId = 7, .mill = 40, .count = 3}};
    QTest::newRow("nested report")
        << toJsonText(report)
        << uR"({"nodeId":7,"mill":40,"dst":"","mode":2,"type":0,"count":null,"nodeMills":[{"nodeId":7,"mill":40,"dst":null,"mode":null,"type":null,"count":3,"nodeMills":null}]})"_s;

    const VersionInfoEntity version{.videoVer = ProxyVerEntity{.ipResVer = u"3"_s}};
    QTest::newRow("nested record")
        << toJsonText(version)
        << uR"({"appVer":null,"isForce":null,"updateUrl":null,"updateDesc":null,"videoVer":{"ipResVer":"3","ipResUrl":null,"domainResVer":null,"domainResUrl":null},"gameVer":null,"directVer":null,"proxyVer":null})"_s;

    // The double is written as 30.0, not 30, and the non-ASCII text is written unescaped.
    const PayRecordEntity record{.orderNo = u"订单1"_s, .rmbPay = 30.0};
    QTest::newRow("double and chinese text")
        << toJsonText(record)
        << uR"({"payItem":null,"orderNo":"订单1","addTime":null,"payType":null,"rmbPay":30.0,"usdPay":null,"giveDay":null})"_s;

    BaseInfoEntity base;
    base.apiUrls = QStringList{u"https://a"_s, u"https://b"_s};
    const QString baseText = toJsonText(base);
    // Only the text from "apiUrls" onward is compared.
    QTest::newRow("list of text")
        << baseText.mid(baseText.indexOf(u"\"apiUrls\""))
        << uR"("apiUrls":["https://a","https://b"],"delayMill":null,"domainWhitelist":null})"_s;
}

void ModelTest::writesEveryKeyInTableOrder() {
    QFETCH(QString, written);
    QFETCH(QString, expected);
    QCOMPARE(written, expected);
}

// Each record must compare equal after a write and a read. The default record, with every field
// unset, must too.
void ModelTest::roundTripsRecords() {
    const UserInfoEntity user{.userId = 1234567,
                              .userName = u"+8613800000000"_s,
                              .vipLevel = 1,
                              .vipExpire = 1893456000,
                              .isGuest = 0,
                              .email = u"a@b.c"_s};
    QCOMPARE(fromJson<UserInfoEntity>(toJson(user)), user);
    QCOMPARE(fromJson<UserInfoEntity>(toJson(UserInfoEntity{})), UserInfoEntity{});

    AreaInfoEntity area{.areaId = 3, .areaName = u"香港"_s, .isExpansion = true};
    area.nodes = QList{NodeInfoEntity{.nodeId = -5, .nodeIP = u"10.0.0.1"_s, .pingPort = 7000}};
    // videoAll is set to an empty list. The round trip has to keep it as an empty list, not turn
    // it into an unset field.
    ResultAreaEntity areas{.games = QList{area}, .videoAll = QList<AreaInfoEntity>{}};
    // This one goes through text, so the writer's output must also parse back.
    QCOMPARE(fromJson<ResultAreaEntity>(parse(toJsonText(areas))), areas);

    VersionInfoEntity version{
        .appVer = u"1.2.0"_s, .isForce = 0, .gameVer = ProxyVerEntity{.ipResVer = u"3"_s}};
    QCOMPARE(fromJson<VersionInfoEntity>(toJson(version)), version);

    const PayRecordEntity record{.orderNo = u"A1"_s, .rmbPay = 30.5, .usdPay = 4.0};
    QCOMPARE(fromJson<PayRecordEntity>(toJson(record)), record);
}

// The TRecordEntity fields are required-value wrappers. value() on an unset one throws
// std::logic_error, and so does writing a record with an unset field.
void ModelTest::requiredFieldsRefuseUnsetAccess() {
    TRecordEntity record;
    QVERIFY_THROWS_EXCEPTION(std::logic_error, record.data.value());
    QVERIFY_THROWS_EXCEPTION(std::logic_error, toJson(record));

    // An empty QString still counts as set and is written as "".
    record = {.data = u"c2VhbGVk"_s, .n = QString(), .timestamp = 1700000000};
    const QString expected = uR"({"data":"c2VhbGVk","n":"","timestamp":1700000000})"_s;
    QCOMPARE(toJsonText(record), expected);
    QCOMPARE(fromJson<TRecordEntity>(toJson(record)), record);

    // Reading does not throw when a required field is missing: "n" just stays unset. The text "12"
    // is read leniently as 12.
    const auto partial = fromJson<TRecordEntity>(parse(uR"({"data":"x","timestamp":"12"})"_s));
    QCOMPARE(partial.timestamp.value(), 12);
    QVERIFY(!partial.n.isSet());
}

void ModelTest::readsEnvelopes_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("data");

    // "<unset>" marks a code or msg the envelope lacks, and "<nothing>" marks empty data.
    const QString unset = u"<unset>"_s;
    const QString nothing = u"<nothing>"_s;
    QTest::newRow("number data as text")
        << uR"({"code":0,"data":5})"_s << u"0"_s << unset << u"5"_s;
    QTest::newRow("error without msg") << uR"({"code":3})"_s << u"3"_s << unset << nothing;
    QTest::newRow("msg without code") << uR"({"msg":"坏了"})"_s << unset << u"坏了"_s << nothing;
    // The code text "5" reads as 5. A null msg leaves msg unset rather than empty.
    QTest::newRow("code as text, null msg")
        << uR"({"code":"5","msg":null})"_s << u"5"_s << unset << nothing;
    QTest::newRow("null data") << uR"({"code":0,"msg":"ok","data":null})"_s << u"0"_s << u"ok"_s
                               << nothing;
    // Object data requested as text comes back as its compact dump.
    QTest::newRow("object data as text")
        << uR"({"code":0,"data":{"a":1}})"_s << u"0"_s << unset << uR"({"a":1})"_s;
}

void ModelTest::readsEnvelopes() {
    QFETCH(QString, json);
    QFETCH(QString, code);
    QFETCH(QString, msg);
    QFETCH(QString, data);

    const auto envelope = ApiResponseEntity<QString>::fromJson(parse(json));
    // hasCode and hasMsg guard the accessors, which throw std::logic_error when the field is
    // unset.
    QCOMPARE(envelope.hasCode() ? QString::number(envelope.code()) : u"<unset>"_s, code);
    QCOMPARE(envelope.hasMsg() ? envelope.msg() : u"<unset>"_s, msg);
    if (!envelope.hasCode())
        QVERIFY_THROWS_EXCEPTION(std::logic_error, envelope.code());
    if (!envelope.hasMsg())
        QVERIFY_THROWS_EXCEPTION(std::logic_error, envelope.msg());
    QCOMPARE(describe(envelope.data), data);
}

void ModelTest::readsEnvelopeListsAndUntypedData() {
    // Each list element converts leniently, so "1" reads as 1.
    const Json nodes = parse(uR"({"code":0,"data":[{"nodeId":"1"},{"nodeId":2}]})"_s);
    const auto list = ApiResponseEntity<QList<NodeInfoEntity>>::fromJson(nodes);
    QVERIFY(list.data);
    QCOMPARE(list.data->size(), 2);
    QCOMPARE(list.data->at(0).nodeId, 1);

    // A list element that is not an object makes the envelope throw. So does an envelope that is
    // not an object.
    const Json mixedList = parse(uR"({"code":0,"data":[{},3]})"_s);
    QVERIFY_THROWS_EXCEPTION(JsonReadError,
                             ApiResponseEntity<QList<NodeInfoEntity>>::fromJson(mixedList));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, ApiResponseEntity<QString>::fromJson(Json::array()));

    {
        // Array data requested as text gives empty data and exactly one diagnostic line.
        DebugLines debug;
        QCOMPARE(ApiResponseEntity<QString>::fromJson(nodes).data, std::nullopt);
        QCOMPARE(debug.lines(), QStringList{u"String not found"_s});
    }

    // Object data reads into the record, with "9" converted to 9. Data that is not an object gives
    // an empty optional without throwing.
    const auto record = ApiResponseEntity<ReqRemoveDeviceEntity>::fromJson(
        parse(uR"({"code":0,"data":{"devId":"9"}})"_s));
    QCOMPARE(record.data, ReqRemoveDeviceEntity{.devId = 9});
    const auto unreadable =
        ApiResponseEntity<ReqRemoveDeviceEntity>::fromJson(parse(uR"({"code":0,"data":"x"})"_s));
    QCOMPARE(unreadable.data, std::nullopt);

    // Untyped data is kept as it is for every JSON kind, but null data still gives an empty
    // optional.
    for (const char* data : {"[1,\"a\",null]", "7", "\"t\"", "{\"k\":[]}"}) {
        const Json envelope = {{"code", 0}, {"data", Json::parse(data)}};
        QCOMPARE(ApiResponseEntity<Json>::fromJson(envelope).data, Json::parse(data));
    }
    const Json nullData = parse(uR"({"code":0,"data":null})"_s);
    QCOMPARE(ApiResponseEntity<Json>::fromJson(nullData).data, std::nullopt);
}

void ModelTest::registryNamesEveryRecordInOrder() {
    // The expected order is not alphabetical (DnsInfoQuestion comes before DnsInfoAnswer), so the
    // test pins the collection's own order.
    const QStringList expected = {u"AreaInfoEntity"_s,
                                  u"BaseInfoEntity"_s,
                                  u"CheckUserEntity"_s,
                                  u"CityCodeEntity"_s,
                                  u"DeviceInfoEntity"_s,
                                  u"DnsInfoEntity"_s,
                                  u"DnsInfoQuestion"_s,
                                  u"DnsInfoAnswer"_s,
                                  u"GiveRecordEntity"_s,
                                  u"MessageEntity"_s,
                                  u"NodeInfoEntity"_s,
                                  u"PayInfoEntity"_s,
                                  u"PayItemEntity"_s,
                                  u"PayRecordEntity"_s,
                                  u"PayTypeEntity"_s,
                                  u"PingModelEntity"_s,
                                  u"ProxyVerEntity"_s,
                                  u"ReqAuthCodeEntity"_s,
                                  u"ReqDeviceListEntity"_s,
                                  u"ReqLoginEntity"_s,
                                  u"ReqModifyPwdEntity"_s,
                                  u"ReqOrderStateEntity"_s,
                                  u"ReqPageEntity"_s,
                                  u"ReqPayInfoEntity"_s,
                                  u"ReqQueryRealNameEntity"_s,
                                  u"ReqRealNameEntity"_s,
                                  u"ReqReferrerEntity"_s,
                                  u"ReqRegisterEntity"_s,
                                  u"ReqRemoveDeviceEntity"_s,
                                  u"ReqReportPingEntity"_s,
                                  u"ReqResetPasswdEntity"_s,
                                  u"ReqUploadLogEntity"_s,
                                  u"ReqVersionEntity"_s,
                                  u"ResetPwdEntity"_s,
                                  u"ReslutRemoveDeviceEntity"_s,
                                  u"ResultAreaEntity"_s,
                                  u"ResultDevicesEntity"_s,
                                  u"ResultGiveRecordEntity"_s,
                                  u"ResultMessageEntity"_s,
                                  u"ResultPayListEntity"_s,
                                  u"ResultPayRecordsEntity"_s,
                                  u"ResultQueryChildEntity"_s,
                                  u"ResultRealNameEntity"_s,
                                  u"ResultUserInfoEntity"_s,
                                  u"TRecordEntity"_s,
                                  u"UploadFileEntity"_s,
                                  u"UserInfoEntity"_s,
                                  u"VerifyCodeEntity"_s,
                                  u"VersionInfoEntity"_s};
    const JsonConvertClassCollection& classes = JsonConvert::instance().classCollection();
    QCOMPARE(classes.keys(), expected);
    QVERIFY(!classes.containsKey(u"ApiResponseEntity"_s));

    // The reader looks a record up by name and returns it wrapped in std::any. It reads leniently,
    // so "4" becomes 4. An unknown name gives an empty reader.
    const std::any node = classes.reader(u"NodeInfoEntity"_s)(parse(uR"({"nodeId":"4"})"_s));
    QCOMPARE(std::any_cast<NodeInfoEntity>(node).nodeId, 4);
    QVERIFY(!classes.reader(u"Nope"_s));
}

void ModelTest::garbageNeverThrowsFromConvert() {
    // Mutes the category's debug output for the 15000 random values (five seeds × 3000), then
    // resets the rules. The helper's failures return only from the helper, so the reset still
    // runs.
    QLoggingCategory::setFilterRules(u"zarnith.model.convert.debug=false"_s);
    convertGarbageWithoutThrowing<AreaInfoEntity>(1);
    convertGarbageWithoutThrowing<ResultAreaEntity>(2);
    convertGarbageWithoutThrowing<BaseInfoEntity>(3);
    convertGarbageWithoutThrowing<PayRecordEntity>(4);
    convertGarbageWithoutThrowing<TRecordEntity>(5);
    QLoggingCategory::setFilterRules(QString());
}

// Generates a main without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(ModelTest)
#include "tst_model.moc"
