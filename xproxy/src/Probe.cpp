/*
 * Measures TCP round-trip time to nodes that echo probe messages. probeAll runs one probeOne per
 * address, all at once on its own io_context, and blocks until every probe ends. Each probe
 * connects, then sends several 8-byte messages, each a marker plus a big-endian token. For each
 * one it waits until consumeEcho finds the echo of that token and times the exchange. dopingReply
 * wraps this in a JSON request and reply.
 */
#include "Probe.h"

#include "Protocol.h"
#include "Watchdog.h"

#include <algorithm>
#include <asio.hpp>
#include <nlohmann/json.hpp>

namespace xproxy {

namespace {

constexpr std::array<uint8_t, 4> kMarker{'P', 'I', 'N', 'G'};

// Splits at the last colon so IPv6 works: "[::1]:443" gives "::1" and "443". A missing colon, an
// empty host or an empty port yields nothing, and so does an empty address.
std::optional<std::pair<std::string, std::string>> splitHostPort(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size())
        return std::nullopt;
    auto host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return std::pair{host, address.substr(colon + 1)};
}

// The low 32 bits of the wall clock in microseconds; each later sample adds one.
uint32_t firstToken() {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<uint32_t>(micros.count());
}

// Any failure on the socket (timeout watchdog included) ends the probing of that node.
asio::awaitable<std::optional<int>> probeOne(std::string address, ProbeOptions options) {
    auto ex = co_await asio::this_coro::executor;
    const auto target = splitHostPort(address);
    if (!target)
        co_return std::nullopt;
    asio::ip::tcp::socket socket(ex);
    Watchdog watchdog(ex, [&socket] {
        std::error_code ignored;
        socket.close(ignored);
    });
    std::vector<int> samples;
    try {
        // The connect timeout covers resolve and connect; each sample then re-arms the watchdog
        // with probeTimeout before its write.
        watchdog.arm(options.connectTimeout);
        asio::ip::tcp::resolver resolver(ex);
        const auto endpoints =
            co_await resolver.async_resolve(target->first, target->second, asio::use_awaitable);
        co_await asio::async_connect(socket, endpoints, asio::use_awaitable);
        socket.set_option(asio::ip::tcp::no_delay(true));
        // Kept across samples, so bytes read past one echo are still searched for the next one.
        std::vector<uint8_t> received;
        uint32_t token = firstToken();
        for (int i = 0; i < options.samples; ++i, ++token) {
            if (i > 0) {
                asio::steady_timer pause(ex, options.pause);
                co_await pause.async_wait(asio::use_awaitable);
            }
            watchdog.arm(options.probeTimeout);
            const auto started = std::chrono::steady_clock::now();
            co_await asio::async_write(socket, asio::buffer(probeMessage(token)),
                                       asio::use_awaitable);
            while (!consumeEcho(received, token)) {
                std::array<uint8_t, 128> chunk{};
                const auto n =
                    co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
                received.insert(received.end(), chunk.begin(),
                                chunk.begin() + static_cast<std::ptrdiff_t>(n));
            }
            const auto elapsed = std::chrono::duration<double, std::milli>(
                std::chrono::steady_clock::now() - started);
            // Rounded to whole milliseconds with a floor of 1, because 0 in the reply means not
            // measured: 0.3 ms rounds to 0 and is reported as 1.
            samples.push_back(std::max(1, static_cast<int>(std::lround(elapsed.count()))));
        }
    } catch (const std::system_error&) {
        // Samples taken before the failure still count.
    }
    watchdog.disarm();
    if (samples.empty())
        co_return std::nullopt;
    std::sort(samples.begin(), samples.end());
    // Takes the upper middle value: samples 12, 15, 40 give 15, and the two samples 12, 15 left by
    // a failure also give 15.
    co_return samples[samples.size() / 2];
}

} // namespace

std::array<uint8_t, kProbeSize> probeMessage(uint32_t token) {
    return {kMarker[0],
            kMarker[1],
            kMarker[2],
            kMarker[3],
            static_cast<uint8_t>(token >> 24),
            static_cast<uint8_t>(token >> 16),
            static_cast<uint8_t>(token >> 8),
            static_cast<uint8_t>(token)};
}

bool consumeEcho(std::vector<uint8_t>& received, uint32_t token) {
    std::size_t i = 0;
    bool found = false;
    // Slides byte by byte to a marker, then skips the whole 8-byte message whether or not its
    // token matches, stopping at the first match. With no match, fewer than 8 bytes stay, so an
    // echo split across reads can still complete: 3 junk bytes, then the matching echo, then 2
    // bytes, leaves just those 2.
    while (!found && i + kProbeSize <= received.size()) {
        if (!std::equal(kMarker.begin(), kMarker.end(),
                        received.begin() + static_cast<std::ptrdiff_t>(i))) {
            ++i;
            continue;
        }
        found = proto::readU32(received.data() + i + 4) == token;
        i += kProbeSize;
    }
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(i));
    return found;
}

std::vector<std::optional<int>> probeAll(const std::vector<std::string>& addresses,
                                         const ProbeOptions& options) {
    asio::io_context io;
    std::vector<std::optional<int>> results(addresses.size());
    for (std::size_t i = 0; i < addresses.size(); ++i)
        asio::co_spawn(
            io, probeOne(addresses[i], options),
            [&results, i](std::exception_ptr, std::optional<int> rtt) { results[i] = rtt; });
    io.run();
    return results;
}

std::string dopingReply(std::string_view requestJson) {
    // Invalid JSON parses to a discarded value, which is not an array, so the reply is [].
    const auto request = nlohmann::json::parse(requestJson, nullptr, false);
    auto reply = nlohmann::json::array();
    if (!request.is_array())
        return reply.dump();
    std::vector<std::string> addresses;
    std::vector<nlohmann::json> ids;
    for (const auto& entry : request) {
        // Non-object entries get no reply entry; a missing or non-string addr becomes "", which
        // splitHostPort rejects, so it reports 0.
        if (!entry.is_object())
            continue;
        const auto addr = entry.find("addr");
        addresses.push_back(addr != entry.end() && addr->is_string() ? addr->get<std::string>()
                                                                     : "");
        // A missing nodeId is echoed back as null.
        ids.push_back(entry.value("nodeId", nlohmann::json()));
    }
    const auto rtts = probeAll(addresses);
    for (std::size_t i = 0; i < ids.size(); ++i)
        reply.push_back({{"nodeId", ids[i]}, {"mill", rtts[i].value_or(0)}});
    return reply.dump();
}

} // namespace xproxy
