#pragma once

#include <QByteArray>
#include <QList>

// Finds probe echoes ("PING" + a big-endian 32-bit token) in a TCP byte stream. Echoes may be
// split across chunks or share one, so the unconsumed tail is kept between calls.
class EchoScanner {
public:
    static constexpr qsizetype kMessageSize = 8;
    // A node only ever sends 8-byte echoes; a bigger chunk is noise and is never buffered,
    // which keeps the buffer small.
    static constexpr qsizetype kMaxChunk = 128;

    static QByteArray buildPayload(quint32 token);

    // Consumes the chunk and returns the token of every complete marker block found, in stream
    // order, whether or not anybody waits for it.
    QList<quint32> feed(const QByteArray& chunk);

    qsizetype buffered() const { return _buffer.size(); }

private:
    QByteArray _buffer;
};
