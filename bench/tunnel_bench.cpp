// Tunnel benchmark on loopback: bulk throughput, connect-to-first-byte latency and idle
// memory of the engine's SOCKS5 path, beside a direct path and `ssh -D`. Prints figures and
// goals; asserts nothing.
#include "TestPki.h"
#include "nodes/NodeServer.h"
#include "tunnel_byte_source.h"
#include "tunnel_engine_process.h"
#include "tunnel_measurements.h"
#include "tunnel_ssh_proxy.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <optional>
#include <sys/resource.h>

namespace {

constexpr std::chrono::milliseconds kTransferWindow{2000};
constexpr int kParallelStreams = 8;
constexpr int kLatencyConnections = 2000;
constexpr int kIdleConnections = 1000;

// The goals are: engine single-stream throughput at least 0.30 of direct, first-byte p99 under 2
// ms, and at most 32 KiB per idle connection.
constexpr double kThroughputGoal = 0.30;
constexpr double kFirstByteGoalMs = 2.0;
constexpr double kIdleBytesGoal = 32 * 1024;

// Accepts every authentication request, so the node never turns the engine away.
class OpenAuthority : public NodeAuthority {
public:
    AuthVerdict authenticate(const AuthRequest&) override { return AuthVerdict::Ok; }
};

// Every path's figure, or why it is missing.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::string why;
};

// Turns any std::exception from a measurement into an empty value plus its message. A failing path
// then prints "-" or "failed" and the remaining measurements still run. Exceptions not derived
// from std::exception pass through.
template <typename F> auto attempt(F measure) -> Outcome<decltype(measure())> {
    try {
        return {measure(), {}};
    } catch (const std::exception& e) {
        return {std::nullopt, e.what()};
    }
}

// Converts bytes per second to whole decimal MB/s, truncating: 123.9e6 prints "123 MB/s".
std::string megabytes(const Outcome<double>& rate) {
    return rate.value ? std::to_string(int(*rate.value / 1e6)) + " MB/s" : "-";
}

std::string milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f ms", ms);
    return text;
}

// Raises the soft open-file limit to the hard limit. The idle run holds over 1000 streams, and the
// node and byte source in this process hold sockets for them too. Failures are ignored.
void raiseFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The direct path has no SOCKS port, so its streams go straight to the byte source. ssh is filled
// in only when its proxy started.
struct Paths {
    BenchPath direct{"direct", std::nullopt};
    BenchPath engine;
    std::optional<BenchPath> ssh;
    // Order is direct, engine, then ssh -D when present.
    std::vector<BenchPath> all() const {
        std::vector<BenchPath> paths{direct, engine};
        if (ssh)
            paths.push_back(*ssh);
        return paths;
    }
};

struct Results {
    Outcome<double> directOne, engineOne;
    Outcome<LatencyFigures> engineFirstByte;
    Outcome<MemoryFigures> memory;
};

// Measures each path with 1 stream and with 8. Both failure messages follow the row; they are
// empty when the runs worked. The direct figure is recognised by its missing SOCKS port, the
// engine's by its name.
void printThroughput(const Paths& paths, uint16_t sourcePort, Results& results) {
    std::printf("\n(a) Bulk throughput, %lld ms per run\n",
                static_cast<long long>(kTransferWindow.count()));
    const auto parallel = std::to_string(kParallelStreams) + " streams";
    std::printf("  %-8s %14s %14s\n", "path", "1 stream", parallel.c_str());
    for (const auto& path : paths.all()) {
        const auto one =
            attempt([&] { return measureThroughput(path, sourcePort, 1, kTransferWindow); });
        const auto many = attempt(
            [&] { return measureThroughput(path, sourcePort, kParallelStreams, kTransferWindow); });
        std::printf("  %-8s %14s %14s %s\n", path.name.c_str(), megabytes(one).c_str(),
                    megabytes(many).c_str(), (one.why + " " + many.why).c_str());
        if (!path.socksPort)
            results.directOne = one;
        else if (path.name == paths.engine.name)
            results.engineOne = one;
    }
}

// Only the engine's figures are kept for the goals; the other paths are just printed.
void printFirstByte(const Paths& paths, uint16_t sourcePort, Results& results) {
    std::printf("\n(b) Connect to first byte over %d fresh connections\n", kLatencyConnections);
    std::printf("  %-8s %12s %12s\n", "path", "p50", "p99");
    for (const auto& path : paths.all()) {
        const auto figures =
            attempt([&] { return measureFirstByte(path, sourcePort, kLatencyConnections); });
        if (figures.value)
            std::printf("  %-8s %12s %12s\n", path.name.c_str(),
                        milliseconds(figures.value->p50Ms).c_str(),
                        milliseconds(figures.value->p99Ms).c_str());
        else
            std::printf("  %-8s failed: %s\n", path.name.c_str(), figures.why.c_str());
        if (path.name == paths.engine.name)
            results.engineFirstByte = figures;
    }
}

void printMemory(const Outcome<MemoryFigures>& memory) {
    std::printf("\n(c) Engine process memory with %d idle tunnelled connections\n",
                kIdleConnections);
    if (!memory.value) {
        std::printf("  failed: %s\n", memory.why.c_str());
        return;
    }
    std::printf("  VmRSS before %lld KiB, after %lld KiB, %.1f KiB per idle connection\n",
                static_cast<long long>(memory.value->beforeBytes / 1024),
                static_cast<long long>(memory.value->afterBytes / 1024),
                memory.value->bytesPerConnection() / 1024);
}

// An absent measurement prints "not measured" whatever met says; otherwise the result is "met" or
// "MISSED".
void printGoal(const char* goal, const std::optional<std::string>& measured, bool met) {
    std::printf("  %-52s %-14s %s\n", goal, measured.value_or("-").c_str(),
                !measured ? "not measured"
                : met     ? "met"
                          : "MISSED");
}

void printGoals(const Results& results) {
    std::printf("\nGoals\n");
    const bool haveRatio = results.directOne.value && results.engineOne.value;
    // The ratio is 0 when either figure is missing, and that case prints as not measured. For
    // example, engine 600 MB/s against direct 2000 MB/s gives 0.30, printed as "30 %" and met.
    const double ratio = haveRatio ? *results.engineOne.value / *results.directOne.value : 0;
    printGoal("one stream through the engine >= 30 % of direct",
              haveRatio ? std::optional(std::to_string(int(ratio * 100)) + " %") : std::nullopt,
              ratio >= kThroughputGoal);
    const auto& firstByte = results.engineFirstByte.value;
    printGoal("connect-to-first-byte p99 < 2 ms",
              firstByte ? std::optional(milliseconds(firstByte->p99Ms)) : std::nullopt,
              firstByte && firstByte->p99Ms < kFirstByteGoalMs);
    const auto& memory = results.memory.value;
    // Starts as "-", but it is printed only once it has been filled from the memory figures.
    char perConnection[32] = "-";
    if (memory)
        std::snprintf(perConnection, sizeof perConnection, "%.1f KiB",
                      memory->bytesPerConnection() / 1024);
    printGoal("<= 32 KiB per idle connection",
              memory ? std::optional<std::string>(perConnection) : std::nullopt,
              memory && memory->bytesPerConnection() <= kIdleBytesGoal);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    raiseFileLimit();
    // The host program and the engine library are found relative to this executable's directory.
    const QDir bin(QCoreApplication::applicationDirPath());
    const auto host = bin.filePath(QStringLiteral("tunnel_engine_host"));
    const auto library = bin.filePath(QStringLiteral("../lib/libxproxy.so"));

    QTemporaryDir dir;
    TestPki pki;
    // An empty string means the throwaway certificate was created; an invalid temporary directory
    // reports its own error instead.
    if (const auto error = dir.isValid() ? pki.create(dir.path()) : dir.errorString();
        !error.isEmpty()) {
        std::fprintf(stderr, "tunnel_bench: no throwaway certificate: %s\n", qPrintable(error));
        return 1;
    }
    OpenAuthority authority;
    // The node serves TLS with the throwaway certificate and key, and every engine connects to its
    // ports using the matching CA file.
    NodeServer node(NodeSettings{1, "bench", 0, 0, 0}, authority,
                    TlsFiles{pki.certFile.toStdString(), pki.keyFile.toStdString()});
    node.start();
    ByteSource source;
    // Each call starts a new engine process against the same node.
    auto startEngine = [&] {
        return std::make_unique<EngineProcess>(host, library, node.nodePort(), node.udpPort(),
                                               pki.caFile);
    };

    std::printf("Tunnel benchmark on loopback (%d CPUs); the engine runs in its own process, "
                "the node and the byte source in this one\n",
                QThread::idealThreadCount());
    Results results;
    // Memory first, on an engine that has carried nothing yet, so no freed memory is reused.
    results.memory = attempt([&] {
        const auto engine = startEngine();
        return measureIdleMemory({"engine", engine->socksPort()}, source.port(), kIdleConnections,
                                 [&] { return engine->residentBytes(); });
    });

    std::unique_ptr<EngineProcess> engine;
    std::unique_ptr<SshSocksProxy> ssh;
    // Without an engine the benchmark cannot run, so it exits with 1; a missing ssh -D only drops
    // that row.
    try {
        engine = startEngine();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tunnel_bench: %s\n", e.what());
        return 1;
    }
    Paths paths;
    paths.engine = {"engine", engine->socksPort()};
    try {
        ssh = std::make_unique<SshSocksProxy>();
        paths.ssh = BenchPath{"ssh -D", ssh->socksPort()};
    } catch (const std::exception& e) {
        std::printf("ssh -D skipped: %s\n", e.what());
    }

    // Throughput runs before first-byte latency on the same engine. Memory prints after both,
    // although it was measured first.
    printThroughput(paths, source.port(), results);
    printFirstByte(paths, source.port(), results);
    printMemory(results.memory);
    printGoals(results);
    return 0;
}
