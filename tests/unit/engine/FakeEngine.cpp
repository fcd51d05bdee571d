// A scripted stand-in for the engine library. Tests set its results through the fake* exports
// and read back what it was called with. Built in variants without freeString and without
// queryProcessCode.
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// Exports with C linkage and default visibility, so dlsym finds each name unmangled.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Script {
    std::intptr_t buildResult = 0;
    std::intptr_t startResult = 0;
    // Returned by queryProcessCode until fakeScript sets another value.
    std::intptr_t processCode = 2;
    std::string cacheDst;
    // Kept apart from cacheDst so a null reply can be told from an empty one.
    bool cacheDstIsNull = false;
    std::string dopingReply;
    // Every call in order, one name per line, with the build's arguments and rule flags.
    std::string calls;
    std::string lastBuild;
    std::string lastDopingRequest;
    // Counts freeString calls, one per released text.
    int freed = 0;
};

// One mutex guards script, snapshot and held.
std::mutex mutex;
Script script;
// The fake* readers return a pointer into this shared copy. It stays valid only until the next
// such read, so callers must copy it at once.
std::string snapshot;
// While held, builds and starts block like a slow engine until released.
std::condition_variable released;
bool held = false;

// The predicate form guards against spurious wakeups. The lock is released on return, before the
// caller takes the mutex again.
void waitWhileHeld() {
    std::unique_lock lock(mutex);
    released.wait(lock, [] { return !held; });
}

// Takes the mutex itself, so callers must not hold it: std::mutex is not recursive.
void record(const std::string& call) {
    std::lock_guard lock(mutex);
    script.calls += call + "\n";
}

// strdup allocates with malloc, which matches the std::free in freeString.
char* copyText(const std::string& text) {
    return strdup(text.c_str());
}

} // namespace

FAKE_EXPORT void fakeScript(std::intptr_t buildResult, std::intptr_t startResult,
                            std::intptr_t processCode) {
    std::lock_guard lock(mutex);
    script.buildResult = buildResult;
    script.startResult = startResult;
    script.processCode = processCode;
}

// A null `cacheDst` makes getCacheDst return a null pointer.
FAKE_EXPORT void fakeScriptTexts(const char* cacheDst, const char* dopingReply) {
    std::lock_guard lock(mutex);
    script.cacheDstIsNull = cacheDst == nullptr;
    script.cacheDst = cacheDst ? cacheDst : "";
    script.dopingReply = dopingReply;
}

FAKE_EXPORT void fakeHold(bool hold) {
    {
        std::lock_guard lock(mutex);
        held = hold;
    }
    // Notifying after the lock is dropped lets woken waiters take the mutex at once. notify_all
    // wakes a blocked build and a blocked start alike.
    released.notify_all();
}

FAKE_EXPORT const char* fakeCalls() {
    std::lock_guard lock(mutex);
    snapshot = script.calls;
    return snapshot.c_str();
}

// The last build's fourteen arguments, one per line.
FAKE_EXPORT const char* fakeLastBuild() {
    std::lock_guard lock(mutex);
    snapshot = script.lastBuild;
    return snapshot.c_str();
}

FAKE_EXPORT const char* fakeLastDopingRequest() {
    std::lock_guard lock(mutex);
    snapshot = script.lastDopingRequest;
    return snapshot.c_str();
}

FAKE_EXPORT int fakeFreed() {
    std::lock_guard lock(mutex);
    return script.freed;
}

FAKE_EXPORT std::intptr_t buildProxy(const char* address, const char* nodeId, const char* userName,
                                     const char* password, const char* logLevel,
                                     const char* videoIp, const char* gameIp,
                                     const char* videoDomain, const char* gameDomain,
                                     const char* deviceId, const char* osName, std::int32_t udpPort,
                                     std::int32_t flag, std::int32_t mode) {
    // Each argument ends in a newline, so lastBuild ends with one that the harness drops.
    std::string arguments;
    for (const char* text : {address, nodeId, userName, password, logLevel, videoIp, gameIp,
                             videoDomain, gameDomain, deviceId, osName})
        arguments += std::string(text) + "\n";
    for (std::int32_t number : {udpPort, flag, mode})
        arguments += std::to_string(number) + "\n";
    // A held call is logged only once released, so calls lists only calls that got past the hold.
    waitWhileHeld();
    record("buildProxy");
    std::lock_guard lock(mutex);
    script.lastBuild = arguments;
    return script.buildResult;
}

FAKE_EXPORT std::intptr_t start() {
    waitWhileHeld();
    record("start");
    std::lock_guard lock(mutex);
    return script.startResult;
}

FAKE_EXPORT void stop() {
    record("stop");
}

FAKE_EXPORT void reconn() {
    record("reconn");
}

FAKE_EXPORT void setDomainRule(const char* rule, bool flag, bool second) {
    // std::to_string of a bool gives 0 or 1.
    record(std::string("setDomainRule ") + rule + " " + std::to_string(flag) + " " +
           std::to_string(second));
}

#ifndef FAKE_WITHOUT_QUERY
FAKE_EXPORT std::intptr_t queryProcessCode() {
    std::lock_guard lock(mutex);
    return script.processCode;
}
#endif

FAKE_EXPORT char* getCacheDst() {
    std::lock_guard lock(mutex);
    return script.cacheDstIsNull ? nullptr : copyText(script.cacheDst);
}

// The numeric argument is ignored; each call returns a fresh malloc copy of the reply.
FAKE_EXPORT char* doping(const char* request, std::int32_t) {
    std::lock_guard lock(mutex);
    script.lastDopingRequest = request;
    return copyText(script.dopingReply);
}

#ifndef FAKE_WITHOUT_FREE
FAKE_EXPORT void freeString(char* text) {
    std::lock_guard lock(mutex);
    ++script.freed;
    std::free(text);
}
#endif
