#include "Protocol.h"

#include <nlohmann/json.hpp>

namespace xproxy::proto {

std::string Destination::toString() const {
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
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t readU32(const uint8_t* p) {
    return uint32_t{readU16(p)} << 16 | readU16(p + 2);
}

std::optional<FrameHeader> decodeHeader(const uint8_t* p) {
    const auto type = p[0];
    const auto length = readU16(p + 5);
    if (type < uint8_t(FrameType::Auth) || type > uint8_t(FrameType::Push) || length > kMaxPayload)
        return std::nullopt;
    return FrameHeader{FrameType(type), readU32(p + 1), length};
}

Bytes encodeFrame(FrameType type, uint32_t streamId, std::span<const uint8_t> payload) {
    Bytes out;
    out.reserve(kHeaderSize + payload.size());
    out.push_back(uint8_t(type));
    appendU32(out, streamId);
    appendU16(out, static_cast<uint16_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void appendAddress(Bytes& out, const Destination& dst) {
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
