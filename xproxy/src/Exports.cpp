/*
 * Exposes the engine through a flat C interface. Each entry point converts C strings, with null
 * treated as empty, and calls the engine singleton inside guarded, which turns a std::exception
 * into a logged fallback value. Strings handed back are malloc'ed copies that the caller releases
 * with freeString.
 */
#include "Engine.h"
#include "Probe.h"

#include <cstdlib>
#include <cstring>

// C linkage and default visibility make these names resolvable from outside the shared library.
#define XPROXY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A null pointer becomes an empty string, so the engine never sees null.
std::string text(const char* s) {
    return s ? s : "";
}

// Returned texts are malloc'ed so freeString can release any of them.
const char* heapCopy(const std::string& s) {
    // Copies the terminating zero as well; if malloc fails, null is returned.
    auto* out = static_cast<char*>(std::malloc(s.size() + 1));
    if (out)
        std::memcpy(out, s.c_str(), s.size() + 1);
    return out;
}

// A std::exception is written to stderr and replaced by onFailure; onFailure has the same type as
// f's result.
template <typename F> auto guarded(F&& f, decltype(f()) onFailure) noexcept -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xproxy: %s\n", e.what());
        return onFailure;
    }
}

xproxy::Engine& engine() {
    return xproxy::Engine::instance();
}

// Returned by buildProxy and start when an exception escapes the engine.
constexpr intptr_t kInternalError = 199;

} // namespace

// debug and one are accepted and ignored.
XPROXY_EXPORT intptr_t buildProxy(const char* nodeAddr, const char* nodeId, const char* userName,
                                  const char* password, const char* debug, const char* videoIpDb,
                                  const char* gameIpDb, const char* videoDomains,
                                  const char* gameDomains, const char* deviceId,
                                  const char* productName, int32_t udpPort, int32_t one,
                                  int32_t mode) {
    (void)debug;
    (void)one;
    return guarded(
        [&]() -> intptr_t {
            // The braced list fills BuildRequest in field order, and the four rule sources go into
            // RuleFiles in the order shown.
            return engine().build(
                {text(nodeAddr),
                 text(nodeId),
                 text(userName),
                 text(password),
                 text(deviceId),
                 text(productName),
                 {text(videoIpDb), text(gameIpDb), text(videoDomains), text(gameDomains)},
                 udpPort,
                 mode});
        },
        kInternalError);
}

// Returns 0, a node answer code, or one of the ErrorCode values.
XPROXY_EXPORT intptr_t start() {
    return guarded([]() -> intptr_t { return engine().start(); }, kInternalError);
}

// Each void entry point returns 0 inside the lambda only to satisfy guarded's return type.
XPROXY_EXPORT void stop() {
    guarded(
        [] {
            engine().stop();
            return 0;
        },
        0);
}

XPROXY_EXPORT void reconn() {
    guarded(
        [] {
            engine().reconnect();
            return 0;
        },
        0);
}

// The two flags are ignored; a null rule becomes an empty rule.
XPROXY_EXPORT void setDomainRule(const char* rule, bool flag, bool flag2) {
    (void)flag;
    (void)flag2;
    guarded(
        [&] {
            engine().setDomainRule(text(rule));
            return 0;
        },
        0);
}

// On an exception this reports 0.
XPROXY_EXPORT intptr_t queryProcessCode() {
    return guarded([]() -> intptr_t { return engine().processCode(); }, 0);
}

// Returns null when nothing has been recorded since the last call; otherwise the caller owns the
// string, which the call has already drained from the log.
XPROXY_EXPORT const char* getCacheDst() {
    return guarded(
        []() -> const char* {
            const auto destinations = engine().takeDestinations();
            return destinations.empty() ? nullptr : heapCopy(destinations);
        },
        nullptr);
}

// zero is ignored; the reply is a heap copy for the caller to release with freeString.
XPROXY_EXPORT const char* doping(const char* json, int32_t zero) {
    (void)zero;
    return guarded([&]() -> const char* { return heapCopy(xproxy::dopingReply(text(json))); },
                   nullptr);
}

// free accepts null, so a null result from getCacheDst can be passed back here.
XPROXY_EXPORT void freeString(const char* s) {
    std::free(const_cast<char*>(s));
}

// Returns 0 when the JSON was applied, and 1 when it was rejected or an exception was thrown.
XPROXY_EXPORT int32_t xproxySetConfig(const char* json) {
    return guarded([&]() -> int32_t { return engine().configure(text(json)) ? 0 : 1; }, 1);
}

// Returns 0 for an unknown selector, when nothing is listening, or when an exception is thrown.
XPROXY_EXPORT int32_t xproxyLocalPort(int32_t which) {
    return guarded([&]() -> int32_t { return engine().localPort(which); }, 0);
}
