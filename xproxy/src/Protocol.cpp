/*
 * Encodes and decodes the wire format. Integers are big-endian, and a frame header holds the type
 * at byte 0, the stream id at bytes 1 to 4 and the payload length at bytes 5 to 6. Addresses carry
 * a length prefix, and authentication fields travel as JSON. FrameReader keeps received bytes
 * between begin_ and end_ in one buffer: callers take space(), read into it, commit() the count,
 * then call next() until it returns nothing.
 */
#include "Protocol.h"

#include <nlohmann/json.hpp>
#include <system_error>

namespace xproxy::proto {

std::string Destination::toString() const {
    // Any colon marks an IPv6 literal, which gets brackets: "::1" with 443 gives "[::1]:443".
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void appendU16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void appendU32(Bytes& out, uint32_t value) {
    appendU16(out, static_cast<uint16_t>(value >> 16));
    appendU16(out, static_cast<uint16_t>(value));
}

uint16_t readU16(const uint8_t* p) {
    // Bytes 0x01 0x02 read as 258.
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t readU32(const uint8_t* p) {
    return uint32_t{readU16(p)} << 16 | readU16(p + 2);
}

std::optional<FrameHeader> decodeHeader(const uint8_t* p) {
    const auto type = p[0];
    const auto length = readU16(p + 5);
    // Types outside Auth to Push and lengths above kMaxPayload are rejected.
    if (type < uint8_t(FrameType::Auth) || type > uint8_t(FrameType::Push) || length > kMaxPayload)
        return std::nullopt;
    return FrameHeader{FrameType(type), readU32(p + 1), length};
}

Bytes encodeFrame(FrameType type, uint32_t streamId, std::span<const uint8_t> payload) {
    Bytes out(kHeaderSize + payload.size());
    writeHeader(out.data(), type, streamId, static_cast<uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), out.begin() + kHeaderSize);
    return out;
}

void writeHeader(uint8_t* out, FrameType type, uint32_t streamId, uint16_t length) {
    out[0] = uint8_t(type);
    for (int i = 0; i < 4; ++i)
        out[1 + i] = static_cast<uint8_t>(streamId >> (24 - 8 * i));
    out[5] = static_cast<uint8_t>(length >> 8);
    out[6] = static_cast<uint8_t>(length);
}

// Two frames' room: moving a partial frame to the front is then rarely needed.
FrameReader::FrameReader() : buffer_(2 * kMaxFrame) {}

std::span<uint8_t> FrameReader::space() {
    // With nothing unconsumed, both offsets restart at the front at no cost.
    if (begin_ == end_)
        begin_ = end_ = 0;
    // Compaction runs only when the tail is shorter than kMaxFrame; it moves the unconsumed
    // partial frame to the front.
    if (buffer_.size() - end_ < kMaxFrame) {
        std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    return std::span(buffer_).subspan(end_);
}

void FrameReader::commit(std::size_t bytes) {
    // bytes must not exceed the span that space() last returned.
    end_ += bytes;
}

std::optional<Frame> FrameReader::next() {
    if (end_ - begin_ < kHeaderSize)
        return std::nullopt;
    const auto* head = buffer_.data() + begin_;
    const auto header = decodeHeader(head);
    // A bad header ends the connection: Mux::readLoop catches this system_error and closes the
    // Mux.
    if (!header)
        throw std::system_error(std::make_error_code(std::errc::protocol_error),
                                "bad frame header");
    // A partial frame stays in the buffer until more bytes are committed.
    if (end_ - begin_ < kHeaderSize + header->length)
        return std::nullopt;
    Frame frame{*header, Bytes(head + kHeaderSize, head + kHeaderSize + header->length)};
    begin_ += kHeaderSize + header->length;
    return frame;
}

void appendAddress(Bytes& out, const Destination& dst) {
    // The host is cut to 255 bytes to fit its one-byte length: host "ab" with port 443 encodes as
    // 02 'a' 'b' 01 BB.
    const auto size = std::min<std::size_t>(dst.host.size(), 255);
    out.push_back(static_cast<uint8_t>(size));
    out.insert(out.end(), dst.host.begin(), dst.host.begin() + static_cast<std::ptrdiff_t>(size));
    appendU16(out, dst.port);
}

std::optional<std::pair<Destination, std::size_t>> decodeAddress(std::span<const uint8_t> in) {
    if (in.empty())
        return std::nullopt;
    const std::size_t hostSize = in[0];
    const std::size_t total = 1 + hostSize + 2;
    // An empty host, short input or port 0 is rejected; the returned count lets the caller parse
    // whatever follows.
    if (hostSize == 0 || in.size() < total)
        return std::nullopt;
    Destination dst{
        std::string(in.begin() + 1, in.begin() + 1 + static_cast<std::ptrdiff_t>(hostSize)),
        readU16(in.data() + 1 + hostSize)};
    if (dst.port == 0)
        return std::nullopt;
    return std::pair{dst, total};
}

Bytes encodeAuth(const AuthFields& fields) {
    const nlohmann::json json = {{"userName", fields.userName}, {"password", fields.password},
                                 {"deviceId", fields.deviceId}, {"productName", fields.productName},
                                 {"nodeId", fields.nodeId},     {"mode", fields.mode}};
    const auto text = json.dump();
    return Bytes(text.begin(), text.end());
}

std::optional<AuthFields> decodeAuth(std::span<const uint8_t> payload) {
    const auto json = nlohmann::json::parse(payload.begin(), payload.end(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    try {
        return AuthFields{
            json.at("userName").get<std::string>(), json.at("password").get<std::string>(),
            json.at("deviceId").get<std::string>(), json.value("productName", std::string{}),
            json.at("nodeId").get<int64_t>(),       json.at("mode").get<int>()};
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace xproxy::proto
