#pragma once

#include "Protocol.h"

#include <span>
#include <string_view>

// Parsers of what local applications send to the SOCKS5 and HTTP CONNECT listeners.
namespace xproxy {

enum class ParseStatus { Incomplete, Invalid, Done };

template <typename T> struct Parsed {
    ParseStatus status = ParseStatus::Incomplete;
    T value{};
    std::size_t consumed = 0;
};

enum class SocksCommand : uint8_t { Connect = 1, UdpAssociate = 3 };

struct SocksRequest {
    SocksCommand command = SocksCommand::Connect;
    proto::Destination destination;
};

struct SocksDatagram {
    proto::Destination destination;
    std::span<const uint8_t> payload;
};

// The method list; value is true when "no authentication" is offered.
Parsed<bool> parseSocksGreeting(std::span<const uint8_t> in);
Parsed<SocksRequest> parseSocksRequest(std::span<const uint8_t> in);
// A UDP ASSOCIATE datagram; fragments are not supported and read as Invalid.
Parsed<SocksDatagram> parseSocksDatagram(std::span<const uint8_t> in);
// Address in SOCKS form (ATYP, address, port), as used in replies and datagrams.
void appendSocksAddress(proto::Bytes& out, const proto::Destination& dst);

constexpr std::size_t kMaxHttpHead = 8192;
Parsed<proto::Destination> parseHttpConnect(std::string_view in);

} // namespace xproxy
