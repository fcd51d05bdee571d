/*
 * Table-driven Qt tests for the proxy's wire parsers and codecs. The SOCKS5 request, HTTP CONNECT
 * and domain-rule tests feed each data row through one parser and compare status, host and port.
 * Parsed SOCKS destinations are then round-tripped through the datagram header. The remaining
 * tests cover echo scanning, the frame, address and auth codecs, and a FrameReader fed in reads of
 * any size.
 */
#include "Probe.h"
#include "Protocol.h"
#include "ProxyRequest.h"
#include "Rules.h"

#include <QTest>

using namespace xproxy;
using proto::Bytes;

namespace {
// Builds a byte buffer from ints, truncating each to its low eight bits, so rows can mix numbers
// and characters.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}
// Takes a by value so the caller's buffer is left alone and the joined copy is returned.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// Registering these types lets QTest::addColumn and QFETCH carry them as row data.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(ParseStatus)

class XproxyParsersTest : public QObject {
    Q_OBJECT

private slots:
    void socksRequest_data();
    void socksRequest();
    void httpConnect_data();
    void httpConnect();
    void domainSuffixMatch_data();
    void domainSuffixMatch();
    void echoScanning();
    void frameAndAddressCodec();
    void frameReaderCutsAnyReadPattern_data();
    void frameReaderCutsAnyReadPattern();
    void frameReaderRefusesABadHeader();
};

// Rows give an input, the expected status and, for Done rows only, the expected host, port and
// whether the command is UDP ASSOCIATE; other rows fill those columns with placeholders that are
// never read.
void XproxyParsersTest::socksRequest_data() {
    QTest::addColumn<Bytes>("input");
    QTest::addColumn<ParseStatus>("status");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("udp");

    // A domain address carries its length before the name: 4 covers "a.cn", and the big-endian
    // port bytes 0x01, 0xBB give 443.
    QTest::newRow("connect domain") << bytes({5, 1, 0, 3, 4, 'a', '.', 'c', 'n', 0x01, 0xBB})
                                    << ParseStatus::Done << "a.cn" << 443 << false;
    QTest::newRow("connect ipv4") << bytes({5, 1, 0, 1, 127, 0, 0, 1, 0, 80}) << ParseStatus::Done
                                  << "127.0.0.1" << 80 << false;
    QTest::newRow("connect ipv6") << bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})
                                  << ParseStatus::Done << "::1" << 80 << false;
    QTest::newRow("udp associate")
        << bytes({5, 3, 0, 1, 0, 0, 0, 0, 0, 1}) << ParseStatus::Done << "0.0.0.0" << 1 << true;
    // UDP ASSOCIATE accepts the all-zero address and port 0, while the same address in a CONNECT
    // row further down is Invalid.
    QTest::newRow("udp associate from an unknown address")
        << bytes({5, 3, 0, 1, 0, 0, 0, 0, 0, 0}) << ParseStatus::Done << "0.0.0.0" << 0 << true;
    // A truncated request is Incomplete rather than Invalid, so the caller reads more bytes
    // instead of refusing the client.
    QTest::newRow("address cut short")
        << bytes({5, 1, 0, 3, 4, 'a', '.'}) << ParseStatus::Incomplete << "" << 0 << false;
    // Version 4 is refused outright.
    QTest::newRow("socks4") << bytes({4, 1, 0, 80, 127, 0, 0, 1}) << ParseStatus::Invalid << "" << 0
                            << false;
    // Only CONNECT and UDP ASSOCIATE are accepted; BIND is Invalid.
    QTest::newRow("bind command") << bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80})
                                  << ParseStatus::Invalid << "" << 0 << false;
    QTest::newRow("connect to the unknown address")
        << bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}) << ParseStatus::Invalid << "" << 0 << false;
    // A zero-length domain name is Invalid even though the request is otherwise complete.
    QTest::newRow("empty domain") << bytes({5, 1, 0, 3, 0, 0, 80}) << ParseStatus::Invalid << ""
                                  << 0 << false;
    QTest::newRow("unknown address type")
        << bytes({5, 1, 0, 9, 0, 80}) << ParseStatus::Invalid << "" << 0 << false;
}

// Unfinished and refused rows stop after the status check, because they carry no destination.
void XproxyParsersTest::socksRequest() {
    QFETCH(Bytes, input);
    QFETCH(ParseStatus, status);
    // parseSocksRequest is given the whole row, so consumed must cover every byte of a complete
    // request.
    const auto parsed = parseSocksRequest(input);
    QCOMPARE(parsed.status, status);
    if (status != ParseStatus::Done)
        return;
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, udp);
    QCOMPARE(QString::fromStdString(parsed.value.destination.host), host);
    QCOMPARE(int(parsed.value.destination.port), port);
    QCOMPARE(parsed.value.command == SocksCommand::UdpAssociate, udp);
    // Equal sizes show that the parser neither stops early nor reads past the request.
    QCOMPARE(parsed.consumed, input.size());
    // No datagram can be addressed to port 0, so there is nothing to round-trip.
    if (port == 0)
        return;

    // The datagram header carries the same address form, and replies round-trip through it.
    Bytes datagram = bytes({0, 0, 0});
    // The datagram starts with three zero bytes, then the address in the same form as the request,
    // then a one-byte payload.
    appendSocksAddress(datagram, parsed.value.destination);
    datagram.push_back('!');
    // Parsing it back must give the same destination and exactly one payload byte, which shows the
    // address encoder and decoder agree.
    const auto echoed = parseSocksDatagram(datagram);
    QCOMPARE(echoed.status, ParseStatus::Done);
    QVERIFY(echoed.value.destination == parsed.value.destination);
    QCOMPARE(echoed.value.payload.size(), std::size_t(1));
}

// Rows are raw request heads; host and port are checked only on Done rows, and consumed must reach
// the end of the blank line.
void XproxyParsersTest::httpConnect_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<ParseStatus>("status");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    // A Host header may follow the request line; it is not used to pick the destination.
    QTest::newRow("name") << QByteArray(
                                 "CONNECT v.qq.com:443 HTTP/1.1\r\nHost: v.qq.com:443\r\n\r\n")
                          << ParseStatus::Done << "v.qq.com" << 443;
    // Brackets around an IPv6 literal are stripped, so the host reads ::1.
    QTest::newRow("ipv6") << QByteArray("CONNECT [::1]:8080 HTTP/1.1\r\n\r\n") << ParseStatus::Done
                          << "::1" << 8080;
    // Without the closing empty line the head is still open, so the result is Incomplete.
    QTest::newRow("head not finished")
        << QByteArray("CONNECT a.cn:443 HTTP/1.1\r\n") << ParseStatus::Incomplete << "" << 0;
    // Only CONNECT is served; an absolute-URI GET is Invalid.
    QTest::newRow("plain GET") << QByteArray("GET http://a.cn/ HTTP/1.1\r\n\r\n")
                               << ParseStatus::Invalid << "" << 0;
    QTest::newRow("no port") << QByteArray("CONNECT a.cn HTTP/1.1\r\n\r\n") << ParseStatus::Invalid
                             << "" << 0;
    // 70000 exceeds 65535 and is refused rather than wrapped.
    QTest::newRow("port too big") << QByteArray("CONNECT a.cn:70000 HTTP/1.1\r\n\r\n")
                                  << ParseStatus::Invalid << "" << 0;
    // A head that reaches kMaxHttpHead bytes without ending is Invalid, which bounds how much a
    // client can make the parser buffer.
    QTest::newRow("endless head") << QByteArray("CONNECT a.cn:443 HTTP/1.1\r\n") +
                                         QByteArray(int(kMaxHttpHead), 'h')
                                  << ParseStatus::Invalid << "" << 0;
}

void XproxyParsersTest::httpConnect() {
    QFETCH(QByteArray, input);
    QFETCH(ParseStatus, status);
    // The QByteArray is viewed, not copied, for the length of the call.
    const auto parsed = parseHttpConnect(std::string_view(input.constData(), input.size()));
    QCOMPARE(parsed.status, status);
    if (status != ParseStatus::Done)
        return;
    QFETCH(QString, host);
    QFETCH(int, port);
    QCOMPARE(QString::fromStdString(parsed.value.host), host);
    QCOMPARE(int(parsed.value.port), port);
    QCOMPARE(parsed.consumed, std::size_t(input.size()));
}

// Every row is matched against the same rule text, which is built inside domainSuffixMatch.
void XproxyParsersTest::domainSuffixMatch_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("matches");
    QTest::newRow("exact") << "qq.com" << true;
    QTest::newRow("subdomain") << "v.qq.com" << true;
    // Matching ignores case and a trailing dot on the host.
    QTest::newRow("case and trailing dot") << "V.QQ.COM." << true;
    // A suffix counts only at a label boundary, so evilqq.com does not match qq.com.
    QTest::newRow("not on a label boundary") << "evilqq.com" << false;
    // A parent domain of a rule does not match that rule.
    QTest::newRow("parent only") << "com" << false;
    // Entries may be comma separated on one line; bilibili.tv matches here as a suffix.
    QTest::newRow("comma separated entry") << "x.bilibili.tv" << true;
    // A line starting with # is a comment, so #skip adds no rule.
    QTest::newRow("comment is no rule") << "#skip" << false;
}

void XproxyParsersTest::domainSuffixMatch() {
    QFETCH(QString, host);
    QFETCH(bool, matches);
    // The text mixes CRLF and LF line ends, a comment line, a leading-dot entry and a
    // comma-separated pair.
    const auto set =
        DomainSet::fromText("qq.com\r\n# comment line\n.iqiyi.com, bilibili.tv\n#skip\n");
    QCOMPARE(set.matches(host.toStdString()), matches);
}

// consumeEcho scans a receive buffer for the echo of one token. It reports false until the whole
// echo has arrived, and it drops the bytes before the echo together with the echo itself.
void XproxyParsersTest::echoScanning() {
    // Copies probeMessage into Bytes so it can be compared and spliced into buffers.
    const auto message = [](uint32_t token) {
        const auto m = probeMessage(token);
        return Bytes(m.begin(), m.end());
    };
    // Garbage, a stale echo, then ours split across two reads.
    Bytes received = concat(bytes({'x', 'P', 'I'}), message(7));
    // Token 0x01020304 turns into bytes 1, 2, 3, 4 after PING, so the token is written big-endian.
    const auto mine = message(0x01020304);
    QCOMPARE(mine, bytes({'P', 'I', 'N', 'G', 1, 2, 3, 4}));
    // Only the first five of the eight bytes arrive, so the echo is not yet complete.
    received.insert(received.end(), mine.begin(), mine.begin() + 5);
    // At this point received holds garbage, a stale echo for token 7 and a partial echo; none of
    // them is a full match.
    QVERIFY(!consumeEcho(received, 0x01020304));
    received.insert(received.end(), mine.begin() + 5, mine.end());
    // Once the last three bytes arrive the echo is found.
    QVERIFY(consumeEcho(received, 0x01020304));
    // Nothing is left afterwards, so the garbage and the stale echo were discarded along with the
    // match.
    QVERIFY(received.empty());

    // Two echoes in one read: the first is consumed, the second stays for the next probe.
    received = concat(message(1), message(2));
    // Only the first echo is removed; the echo for token 2 stays in the buffer and matches on the
    // next call.
    QVERIFY(consumeEcho(received, 1));
    QVERIFY(consumeEcho(received, 2));
}

void XproxyParsersTest::frameAndAddressCodec() {
    // A Window frame with stream id 0x01020304 and a two-byte payload.
    const auto frame = proto::encodeFrame(proto::FrameType::Window, 0x01020304, bytes({9, 9}));
    // decodeHeader reads the header from the start of the encoded frame and returns an empty
    // optional when it refuses it.
    const auto header = proto::decodeHeader(frame.data());
    QVERIFY(header);
    QCOMPARE(header->streamId, 0x01020304u);
    QCOMPARE(header->length, uint16_t(2));
    // Two malformed seven-byte headers are refused.
    QVERIFY(!proto::decodeHeader(bytes({0, 0, 0, 0, 1, 0, 0}).data()));
    QVERIFY(!proto::decodeHeader(bytes({5, 0, 0, 0, 1, 0xFF, 0xFF}).data()));

    Bytes address;
    proto::appendAddress(address, {"localhost", 8080});
    // Two trailing bytes follow the encoded address, so the test checks that decoding stops where
    // the address ends.
    const auto decoded = proto::decodeAddress(concat(address, bytes({1, 2})));
    QVERIFY(decoded);
    QVERIFY(decoded->first == (proto::Destination{"localhost", 8080}));
    // The second member is the number of bytes the address took up, which excludes the trailing
    // bytes.
    QCOMPARE(decoded->second, address.size());
    // Dropping the last byte must give an empty result rather than a partly decoded address.
    address.pop_back();
    QVERIFY(!proto::decodeAddress(address));

    // The nodeId of -42 checks that negative ids survive encoding and decoding.
    const auto auth = proto::decodeAuth(proto::encodeAuth({"u", "p", "d", "os", -42, 1}));
    QVERIFY(auth);
    QCOMPARE(auth->nodeId, -42);
    // The two bytes {} and non-text bytes are both refused.
    QVERIFY(!proto::decodeAuth(bytes({'{', '}'})));
    QVERIFY(!proto::decodeAuth(bytes({0xFF, 0x00})));
}

namespace {
// Feeds bytes to reader in reads of at most chunk bytes and collects every frame it cuts.
std::vector<proto::Frame> readAll(proto::FrameReader& reader, const Bytes& stream,
                                  std::size_t chunk) {
    // Frames are collected in the order the reader hands them out.
    std::vector<proto::Frame> frames;
    // at counts how many stream bytes have been handed to the reader so far.
    for (std::size_t at = 0; at < stream.size();) {
        // space() is the free tail of the reader's own buffer; bytes are copied straight into it.
        const auto space = reader.space();
        // Each read is limited by the chunk size, the free space and what is left of the stream,
        // so a huge chunk never overruns the buffer.
        const auto n = std::min({chunk, space.size(), stream.size() - at});
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, space.begin());
        // commit makes the copied bytes visible to next().
        reader.commit(n);
        at += n;
        // Frames are drained after every commit, so the buffer frees up before the next read.
        while (auto frame = reader.next())
            frames.push_back(std::move(*frame));
    }
    return frames;
}
} // namespace

// Each row sets the largest read size handed to the reader.
void XproxyParsersTest::frameReaderCutsAnyReadPattern_data() {
    QTest::addColumn<int>("chunk");
    QTest::newRow("byte by byte") << 1;
    // Five-byte reads split each seven-byte header across two reads.
    QTest::newRow("header split") << 5;
    QTest::newRow("record sized") << 16 * 1024;
    // This chunk is larger than any space the reader offers, so every read fills all of it.
    QTest::newRow("as much as fits") << (1 << 30);
}

// Frames of maximum size sit between small ones, and the fifth is one byte short. Every frame must
// come out whole, in order and with its stream id and payload intact, whatever the read size.
void XproxyParsersTest::frameReaderCutsAnyReadPattern() {
    QFETCH(int, chunk);
    // Full-size frames between small ones make the reader move partial frames to the front.
    const std::vector<std::pair<proto::FrameType, Bytes>> sent{
        {proto::FrameType::Ping, {}},
        {proto::FrameType::Data, Bytes(proto::kMaxPayload, 0xAB)},
        {proto::FrameType::Window, bytes({0, 1, 0, 0})},
        {proto::FrameType::Data, Bytes(proto::kMaxPayload, 0xCD)},
        {proto::FrameType::Data, Bytes(proto::kMaxPayload - 1, 0xEF)},
        {proto::FrameType::Close, {}}};
    // The stream id is the frame's index, so a reordered or dropped frame shows up in the id
    // check.
    Bytes stream;
    for (std::size_t i = 0; i < sent.size(); ++i)
        stream = concat(stream, proto::encodeFrame(sent[i].first, uint32_t(i), sent[i].second));

    proto::FrameReader reader;
    // The reader starts empty, so no bytes from another row can leak into this one.
    const auto frames = readAll(reader, stream, std::size_t(chunk));
    // A frame still sitting in the buffer at the end would make the count fall short.
    QCOMPARE(frames.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        QCOMPARE(frames[i].header.type, sent[i].first);
        QCOMPARE(frames[i].header.streamId, uint32_t(i));
        QVERIFY(frames[i].payload == sent[i].second);
    }
}

// A header the reader refuses makes it throw std::system_error, which readAll does not catch.
void XproxyParsersTest::frameReaderRefusesABadHeader() {
    proto::FrameReader reader;
    // The whole header is delivered in one read, so the failure cannot come from a split header.
    const auto garbage = bytes({0x42, 0, 0, 0, 1, 0, 0});
    QVERIFY_THROWS_EXCEPTION(std::system_error, readAll(reader, garbage, garbage.size()));
}

// QTEST_APPLESS_MAIN runs the slots without creating a QApplication.
QTEST_APPLESS_MAIN(XproxyParsersTest)
#include "tst_xproxy_parsers.moc"
