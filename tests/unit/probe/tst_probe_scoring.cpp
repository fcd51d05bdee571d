/*
 * Checks the pure pieces of probing: the RTT score and the stop rule from RttScore, microsecond
 * rounding, the 8-byte probe payload, and the incremental EchoScanner that picks echoed tokens out
 * of arbitrary chunks.
 */
#include "nodes/EchoScanner.h"
#include "nodes/RttScore.h"

#include <QTest>

namespace {

QByteArray echo(quint32 token) {
    return EchoScanner::buildPayload(token);
}

} // namespace

class ProbeScoringTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scoreRtt_data() {
        QTest::addColumn<QList<int>>("samples");
        QTest::addColumn<int>("score");
        // Every row fits score = upper median + 0.3 × (max − min), rounded half up, with 9999 when
        // there are no samples; for example, {40, 42, 95, 41, 43} sorts to a median of 42, and a
        // spread of 55 gives 16.5 → 17, so 59.
        QTest::newRow("none") << QList<int>{} << 9999;
        QTest::newRow("one sample is the score") << QList<int>{47} << 47;
        QTest::newRow("steady") << QList<int>{30, 31, 32} << 32;
        QTest::newRow("outlier, half rounds up") << QList<int>{40, 42, 95, 41, 43} << 59;
        // Four samples take 30, the upper of the two middle values, plus 0.3 × 30 = 9, giving 39.
        QTest::newRow("even count takes upper median") << QList<int>{10, 20, 30, 40} << 39;
        QTest::newRow("unsorted input") << QList<int>{32, 30, 31} << 32;
        QTest::newRow("spread 5 rounds 1.5 up") << QList<int>{10, 15} << 17;
    }
    void scoreRtt() {
        QFETCH(QList<int>, samples);
        QFETCH(int, score);
        QCOMPARE(rtt::_scoreRtt(samples), score);
    }

    void shouldProbeMore_data() {
        QTest::addColumn<QList<int>>("samples");
        QTest::addColumn<bool>("more");
        // Fewer than three samples always asks for more.
        QTest::newRow("two samples") << QList<int>{30, 30} << true;
        QTest::newRow("steady") << QList<int>{30, 31, 32} << false;
        // More probing is asked for when max − min exceeds 50 or max / min exceeds 1.5; both
        // limits are strict, as the exactly-50 and exactly-1.5 rows show.
        QTest::newRow("spread 51") << QList<int>{30, 31, 81} << true;
        QTest::newRow("spread exactly 50") << QList<int>{100, 120, 150} << false;
        QTest::newRow("ratio 1.55") << QList<int>{20, 31, 25} << true;
        QTest::newRow("ratio exactly 1.5") << QList<int>{20, 30, 25} << false;
    }
    void shouldProbeMore() {
        QFETCH(QList<int>, samples);
        QFETCH(bool, more);
        QCOMPARE(rtt::shouldProbeMore(samples), more);
    }

    void millisFromMicros_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<int>("millis");
        // The result never drops below 1 ms, even for zero, and 2500 µs rounds half up to 3.
        QTest::newRow("under half a millisecond") << qint64(300) << 1;
        QTest::newRow("zero") << qint64(0) << 1;
        QTest::newRow("half rounds up") << qint64(2500) << 3;
        QTest::newRow("just under half") << qint64(2499) << 2;
    }
    void millisFromMicros() {
        QFETCH(qint64, micros);
        QFETCH(int, millis);
        QCOMPARE(rtt::millisFromMicros(micros), millis);
    }

    void payloadIsMarkerAndBigEndianToken() {
        // The four marker bytes come first, followed by the token with its most significant byte
        // first.
        QCOMPARE(echo(0x01020304), QByteArray("PING\x01\x02\x03\x04", 8));
    }

    // Each row feeds the chunks in order and collects every token the scanner reports.
    void scanner_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QList<quint32>>("tokens");
        QTest::addColumn<qsizetype>("leftOver");
        QTest::newRow("one echo") << QList<QByteArray>{echo(7)} << QList<quint32>{7}
                                  << qsizetype(0);
        QTest::newRow("garbage and a false start before the marker")
            << QList<QByteArray>{"xxPIN" + echo(7)} << QList<quint32>{7} << qsizetype(0);
        QTest::newRow("two echoes in one chunk")
            << QList<QByteArray>{echo(7) + echo(8)} << QList<quint32>{7, 8} << qsizetype(0);
        QTest::newRow("echo split across chunks")
            << QList<QByteArray>{echo(7).left(3), echo(7).mid(3)} << QList<quint32>{7}
            << qsizetype(0);
        QTest::newRow("marker split inside the token")
            << QList<QByteArray>{echo(0xA1B2C3D4).left(6), echo(0xA1B2C3D4).mid(6)}
            << QList<quint32>{0xA1B2C3D4} << qsizetype(0);
        // Five bytes of a possible echo wait in the buffer for the rest.
        QTest::newRow("incomplete echo stays buffered")
            << QList<QByteArray>{echo(7).left(5)} << QList<quint32>{} << qsizetype(5);
        // Garbage is discarded except for the last 7 bytes, one short of a full echo, which could
        // still be the start of a marker.
        QTest::newRow("garbage only keeps a short tail")
            << QList<QByteArray>{QByteArray(100, 'z')} << QList<quint32>{} << qsizetype(7);
        // 121 bytes of noise plus an 8-byte echo make 129, one over the 128-byte chunk limit, so
        // even the echo inside is ignored.
        QTest::newRow("129-byte chunk is dropped unscanned")
            << QList<QByteArray>{QByteArray(121, 'z') + echo(7)} << QList<quint32>{}
            << qsizetype(0);
        QTest::newRow("128-byte chunk is scanned")
            << QList<QByteArray>{QByteArray(120, 'z') + echo(7)} << QList<quint32>{7}
            << qsizetype(0);
        // The first four bytes stay buffered while the 200-byte chunk is skipped, so the last four
        // still complete the echo.
        QTest::newRow("dropped chunk leaves the buffer as it was")
            << QList<QByteArray>{echo(7).left(4), QByteArray(200, 'z'), echo(7).mid(4)}
            << QList<quint32>{7} << qsizetype(0);
    }
    void scanner() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QList<quint32>, tokens);
        QFETCH(qsizetype, leftOver);
        EchoScanner scanner;
        QList<quint32> found;
        for (const QByteArray& chunk : chunks)
            found += scanner.feed(chunk);
        QCOMPARE(found, tokens);
        // buffered() is the count of bytes held for the next feed.
        QCOMPARE(scanner.buffered(), leftOver);
    }
};

QTEST_GUILESS_MAIN(ProbeScoringTest)
#include "tst_probe_scoring.moc"
