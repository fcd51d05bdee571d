/*
 * Implements BenchSocket, a blocking loopback TCP client. The constructor connects with
 * TCP_NODELAY and a five-second receive timeout. socks5Connect runs the SOCKS5 handshake on that
 * connection, and requestBytes sends the byte source's 8-byte count. The read and write helpers
 * loop until the whole buffer has moved. Failures throw std::runtime_error carrying the errno
 * text. openStream picks a direct connection, or one through the proxy followed by the handshake.
 */
#include "tunnel_client.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

// Appends strerror(errno), so errno must still hold the failing call's code when this runs.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void setOption(int fd, int level, int name, const void* value, socklen_t size) {
    if (setsockopt(fd, level, name, value, size) != 0)
        fail("setsockopt");
}

} // namespace

BenchSocket::BenchSocket(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0)
        fail("socket");
    const int on = 1;
    setOption(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A recv that waits more than five seconds returns -1, so readSome throws instead of hanging.
    const timeval timeout{5, 0};
    setOption(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close can overwrite errno. Saving and restoring it keeps the message about connect's own
        // error.
        const auto saved = errno;
        close(fd_);
        errno = saved;
        fail("connect to port " + std::to_string(port));
    }
}

BenchSocket::~BenchSocket() {
    if (fd_ >= 0)
        close(fd_);
}

// The moved-from object is left with -1, so its destructor closes nothing.
BenchSocket::BenchSocket(BenchSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Swapping hands this object's old descriptor to other, whose destructor closes it.
BenchSocket& BenchSocket::operator=(BenchSocket&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

void BenchSocket::socks5Connect(uint16_t port) {
    // Greeting: version 5, one method offered, method 0 (no authentication). The reply must be
    // exactly 5, 0.
    writeAll(std::array<uint8_t, 3>{5, 1, 0});
    std::array<uint8_t, 2> method{};
    readExactly(method);
    if (method != std::array<uint8_t, 2>{5, 0})
        throw std::runtime_error("SOCKS5 proxy refused the no-authentication method");
    writeAll(std::array<uint8_t, 10>{5, 1, 0, 1, 127, 0, 0, 1, uint8_t(port >> 8), uint8_t(port)});
    // Reads version, status, reserved byte, address type and the first byte of the bound address.
    std::array<uint8_t, 5> head{};
    readExactly(head);
    if (head[1] != 0)
        throw std::runtime_error("SOCKS5 proxy refused the stream with status " +
                                 std::to_string(head[1]));
    // The bound address still to come after the first address byte, and the port.
    const std::size_t rest = head[3] == 1 ? 3 + 2 : head[3] == 4 ? 15 + 2 : head[4] + 2;
    std::array<uint8_t, 257> bound{};
    readExactly(std::span(bound.data(), rest));
}

void BenchSocket::requestBytes(uint64_t count) {
    std::array<uint8_t, 8> request{};
    // Fills from the last byte backwards, shifting count right each step. So 256 is sent as 00 00
    // 00 00 00 00 01 00.
    for (auto it = request.rbegin(); it != request.rend(); ++it, count >>= 8)
        *it = uint8_t(count);
    writeAll(request);
}

std::size_t BenchSocket::readSome(std::span<uint8_t> buffer) {
    const auto n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0)
        fail("recv");
    return std::size_t(n);
}

void BenchSocket::readExactly(std::span<uint8_t> buffer) {
    for (std::size_t done = 0; done < buffer.size();) {
        const auto n = readSome(buffer.subspan(done));
        // A zero-length read before the buffer is full means the peer closed.
        if (n == 0)
            throw std::runtime_error("peer closed the connection early");
        done += n;
    }
}

void BenchSocket::writeAll(std::span<const uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, which throws, instead
        // of a SIGPIPE that would end the process.
        const auto n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0)
            fail("send");
        done += std::size_t(n);
    }
}

BenchSocket openStream(const BenchPath& path, uint16_t sourcePort) {
    // Without a proxy port the stream goes straight to the byte source.
    if (!path.socksPort)
        return BenchSocket(sourcePort);
    BenchSocket socket(*path.socksPort);
    socket.socks5Connect(sourcePort);
    return socket;
}
