/*
 * Builds the 8-byte probe message and pulls tokens back out of echoed bytes. The scan moves one
 * byte at a time until it finds the marker, so stray bytes before an echo are skipped instead of
 * shifting every later message.
 */
#include "nodes/EchoScanner.h"

#include <QtEndian>

namespace {

constexpr char kMarker[] = {'P', 'I', 'N', 'G'};

bool markerAt(const QByteArray& bytes, qsizetype at) {
    return bytes.mid(at, sizeof kMarker) == QByteArrayView(kMarker, sizeof kMarker);
}

} // namespace

QByteArray EchoScanner::buildPayload(quint32 token) {
    QByteArray payload(kMarker, sizeof kMarker);
    // Padding with zero bytes up to kMessageSize leaves room for the 4-byte token after the 4-byte
    // marker.
    payload.resize(kMessageSize);
    qToBigEndian(token, payload.data() + sizeof kMarker);
    return payload;
}

QList<quint32> EchoScanner::feed(const QByteArray& chunk) {
    if (chunk.size() > kMaxChunk)
        return {};
    _buffer.append(chunk);
    QList<quint32> tokens;
    qsizetype i = 0;
    while (i + kMessageSize <= _buffer.size()) {
        if (!markerAt(_buffer, i)) {
            ++i;
            continue;
        }
        tokens.append(qFromBigEndian<quint32>(_buffer.constData() + i + sizeof kMarker));
        i += kMessageSize;
    }
    // The loop stops with fewer than kMessageSize bytes left, so only a possible partial echo
    // stays buffered.
    _buffer.remove(0, i);
    return tokens;
}
