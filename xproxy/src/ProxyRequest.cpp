/*
 * Turns the raw bytes local applications send into destinations: the SOCKS5 greeting, request and
 * UDP datagram headers, and the HTTP CONNECT request line. Every parser reports Incomplete until
 * enough bytes are present, Invalid on a form it rejects, and Done with the number of bytes it
 * used, so a caller can keep reading and reparse. appendSocksAddress writes the reverse form for
 * replies and datagrams.
 */
#include "ProxyRequest.h"

#include <asio/ip/address.hpp>
#include <charconv>

namespace xproxy {

using proto::Destination;

namespace {

constexpr uint8_t kSocksVersion = 5;
constexpr uint8_t kNoAuth = 0;
enum AddressType : uint8_t { kIpv4 = 1, kDomain = 3, kIpv6 = 4 };

// Accepts only a whole decimal number from 1 to 65535: "443x" stops before the end and "0" is
// refused. A value too large for unsigned sets an error code.
std::optional<uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// ATYP, address, port at the start of in.
Parsed<Destination> parseSocksAddress(std::span<const uint8_t> in) {
    // The length a form needs is only known after its first byte or two. So too few bytes give
    // Incomplete, while an unknown ATYP or an empty name gives Invalid.
    if (in.empty())
        return {};
    std::size_t addressSize = 0;
    std::size_t offset = 1;
    switch (in[0]) {
    case kIpv4:
        addressSize = 4;
        break;
    case kIpv6:
        addressSize = 16;
        break;
    case kDomain:
        if (in.size() < 2)
            return {};
        addressSize = in[1];
        offset = 2;
        if (addressSize == 0)
            return {ParseStatus::Invalid};
        break;
    default:
        return {ParseStatus::Invalid};
    }
    // One type byte (plus a length byte for names), the address, then two port bytes. The name
    // "a.io" gives 2 + 4 + 2 = 8 bytes; an IPv4 address gives 1 + 4 + 2 = 7.
    const auto total = offset + addressSize + 2;
    if (in.size() < total)
        return {};
    Destination dst;
    const auto* address = in.data() + offset;
    if (in[0] == kIpv4) {
        asio::ip::address_v4::bytes_type bytes;
        std::copy_n(address, 4, bytes.begin());
        dst.host = asio::ip::address_v4(bytes).to_string();
    } else if (in[0] == kIpv6) {
        asio::ip::address_v6::bytes_type bytes;
        std::copy_n(address, 16, bytes.begin());
        dst.host = asio::ip::address_v6(bytes).to_string();
    } else {
        dst.host.assign(address, address + addressSize);
    }
    // The port follows the address in network byte order, read by the same helper the node
    // protocol uses.
    dst.port = proto::readU16(address + addressSize);
    return {ParseStatus::Done, dst, total};
}

} // namespace

// VER, NMETHODS, then that many method bytes. 05 02 00 02 is complete at 4 bytes and offers "no
// authentication", so value is true. A list with no methods is refused outright.
Parsed<bool> parseSocksGreeting(std::span<const uint8_t> in) {
    if (in.size() < 2)
        return {};
    if (in[0] != kSocksVersion || in[1] == 0)
        return {ParseStatus::Invalid};
    const std::size_t total = 2 + in[1];
    if (in.size() < total)
        return {};
    const auto methods = in.subspan(2, in[1]);
    const bool noAuth = std::find(methods.begin(), methods.end(), kNoAuth) != methods.end();
    return {ParseStatus::Done, noAuth, total};
}

Parsed<SocksRequest> parseSocksRequest(std::span<const uint8_t> in) {
    if (in.size() < 4)
        return {};
    // Only CONNECT and UDP ASSOCIATE are accepted; any other command, such as BIND, is Invalid.
    // The reserved byte must be zero.
    const auto command = in[1];
    if (in[0] != kSocksVersion || in[2] != 0 ||
        (command != uint8_t(SocksCommand::Connect) &&
         command != uint8_t(SocksCommand::UdpAssociate)))
        return {ParseStatus::Invalid};
    const auto address = parseSocksAddress(in.subspan(3));
    if (address.status != ParseStatus::Done)
        return {address.status};
    // A UDP client that does not know its own address yet sends all zeros, port included.
    if (address.value.port == 0 && command == uint8_t(SocksCommand::Connect))
        return {ParseStatus::Invalid};
    // The count covers VER, CMD and RSV plus the address. A CONNECT to an IPv4 address uses 3 + 7
    // = 10 bytes.
    return {ParseStatus::Done, {SocksCommand(command), address.value}, 3 + address.consumed};
}

Parsed<SocksDatagram> parseSocksDatagram(std::span<const uint8_t> in) {
    // A datagram arrives whole, so a short or cut header is Invalid, never Incomplete. The two
    // reserved bytes and FRAG must all be zero.
    if (in.size() < 4 || in[0] != 0 || in[1] != 0 || in[2] != 0)
        return {ParseStatus::Invalid};
    const auto address = parseSocksAddress(in.subspan(3));
    if (address.status != ParseStatus::Done || address.value.port == 0)
        return {ParseStatus::Invalid};
    const auto header = 3 + address.consumed;
    // The payload views the caller's buffer rather than owning a copy, and the whole datagram
    // counts as consumed.
    return {ParseStatus::Done, {address.value, in.subspan(header)}, in.size()};
}

void appendSocksAddress(proto::Bytes& out, const Destination& dst) {
    std::error_code ec;
    // Whether the host parses as an address literal decides the ATYP. Anything else is sent as a
    // name.
    const auto address = asio::ip::make_address(dst.host, ec);
    if (ec) {
        out.push_back(kDomain);
        out.push_back(static_cast<uint8_t>(std::min<std::size_t>(dst.host.size(), 255)));
        // out.back() is the length byte just pushed, so a name longer than 255 bytes is cut to its
        // first 255.
        out.insert(out.end(), dst.host.begin(), dst.host.begin() + out.back());
    } else if (address.is_v4()) {
        out.push_back(kIpv4);
        const auto bytes = address.to_v4().to_bytes();
        out.insert(out.end(), bytes.begin(), bytes.end());
    } else {
        out.push_back(kIpv6);
        const auto bytes = address.to_v6().to_bytes();
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    proto::appendU16(out, dst.port);
}

Parsed<Destination> parseHttpConnect(std::string_view in) {
    // Nothing is parsed until the whole head, up to the blank line, is present. A buffer past
    // kMaxHttpHead without one is Invalid instead of waiting forever.
    const auto headEnd = in.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return {in.size() > kMaxHttpHead ? ParseStatus::Invalid : ParseStatus::Incomplete};
    const auto line = in.substr(0, in.find("\r\n"));
    constexpr std::string_view kMethod = "CONNECT ";
    if (!line.starts_with(kMethod))
        return {ParseStatus::Invalid};
    auto target = line.substr(kMethod.size());
    target = target.substr(0, target.find(' '));
    // The last colon separates the port, so "[::1]:443" splits into "[::1]" and "443". The
    // brackets are then removed, leaving host "::1".
    const auto colon = target.rfind(':');
    if (colon == std::string_view::npos)
        return {ParseStatus::Invalid};
    auto host = target.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const auto port = parsePort(target.substr(colon + 1));
    if (host.empty() || !port)
        return {ParseStatus::Invalid};
    // Consumed ends just after the blank line, so any bytes the client sent after the head stay
    // with the caller.
    return {ParseStatus::Done, Destination{std::string(host), *port}, headEnd + 4};
}

} // namespace xproxy
