#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Wire format shared by the engine and the node server (docs/protocol.md).
namespace xproxy::proto {

using Bytes = std::vector<uint8_t>;

enum class FrameType : uint8_t {
    Auth = 1,
    AuthResult = 2,
    Open = 3,
    Refused = 4,
    Data = 5,
    Window = 6,
    Close = 7,
    Ping = 8,
    Pong = 9,
    Push = 10,
};

constexpr std::size_t kHeaderSize = 7;
constexpr std::size_t kMaxPayload = 16 * 1024;
constexpr std::size_t kMaxFrame = kHeaderSize + kMaxPayload;
constexpr uint32_t kInitialWindow = 256 * 1024;
constexpr std::size_t kUdpTokenSize = 16;

struct FrameHeader {
    FrameType type;
    uint32_t streamId;
    uint16_t length;
};

struct Frame {
    FrameHeader header;
    Bytes payload;
};

struct Destination {
    std::string host;
    uint16_t port = 0;
    std::string toString() const;
    bool operator==(const Destination&) const = default;
};

struct AuthFields {
    std::string userName, password, deviceId, productName;
    int64_t nodeId = 0;
    int mode = 0;
};

void appendU16(Bytes& out, uint16_t value);
void appendU32(Bytes& out, uint32_t value);
uint16_t readU16(const uint8_t* p);
uint32_t readU32(const uint8_t* p);

// Returns nothing for an unknown frame type or an oversized length.
std::optional<FrameHeader> decodeHeader(const uint8_t* p);
Bytes encodeFrame(FrameType type, uint32_t streamId, std::span<const uint8_t> payload = {});
// Fills the kHeaderSize bytes at out.
void writeHeader(uint8_t* out, FrameType type, uint32_t streamId, uint16_t length);

// Cuts a received byte stream into frames. Reads land straight in its buffer, so any number
// of frames, or a part of one, costs one read.
class FrameReader {
public:
    FrameReader();
    // Room for the next read; never less than the rest of a partly received frame.
    std::span<uint8_t> space();
    void commit(std::size_t bytes);
    // The next complete frame, or nothing until more bytes arrive. Throws std::system_error
    // on a header no peer may send.
    std::optional<Frame> next();

private:
    Bytes buffer_;
    std::size_t begin_ = 0, end_ = 0;
};

// Address: u8 host length, host bytes, u16 port. Returns the bytes consumed.
void appendAddress(Bytes& out, const Destination& dst);
std::optional<std::pair<Destination, std::size_t>> decodeAddress(std::span<const uint8_t> in);

Bytes encodeAuth(const AuthFields& fields);
std::optional<AuthFields> decodeAuth(std::span<const uint8_t> payload);

} // namespace xproxy::proto
