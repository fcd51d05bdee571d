// Median latency of one sealed request round trip (base_info) to the local service over
// loopback HTTPS, beside curl posting the same sealed body to the same endpoint.
#include "ServiceFixture.h"
#include "api/ApiService.h"
#include "api/BuildConfig.h"
#include "api/NetWorkConfig.h"
#include "api/RequestSealing.h"
#include "platform/DeviceInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRounds = 50;
const QString kPath = QStringLiteral("/api/v2/app/base/base_info");

// Takes the samples by value. With 50 samples it returns index 25, the upper of the two middle
// values.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Times each awaited getBaseInfo call in milliseconds (nanoseconds / 1e6) on one ApiService, after
// the warm-up call in run.
QCoro::Task<std::vector<double>> clientRounds(ApiService& api) {
    std::vector<double> samples;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        co_await api.getBaseInfo();
        samples.push_back(clock.nsecsElapsed() / 1e6);
    }
    co_return samples;
}

// Builds the body curl posts: a ReqVersionEntity with canalId 10000 and ostype 2, sealed with the
// build's default user id and serialised to JSON text.
QCoro::Task<QByteArray> sealedBody() {
    ReqVersionEntity record;
    record.canalId = 10000;
    record.ostype = 2;
    const TRecordEntity body =
        co_await RequestSealing::_encodeEntity(record, BuildConfig::instance().defaultUserId);
    co_return QByteArray::fromStdString(toJson(body).dump());
}

std::vector<double> curlRounds(const ServiceFixture& service, const QByteArray& body) {
    std::vector<double> samples;
    // The response goes to /dev/null. --fail turns an HTTP error status into a nonzero exit code,
    // and --cacert lets curl verify the fixture's loopback HTTPS certificate.
    const QStringList arguments{"-s",
                                "-o",
                                "/dev/null",
                                "--fail",
                                "--cacert",
                                service.caFile(),
                                "-H",
                                "Content-Type: application/json",
                                "-H",
                                "ostype: 1",
                                "--data-binary",
                                QString::fromUtf8(body),
                                service.apiUrls().first() + kPath};
    // Each round starts a new curl process, so its time includes process start-up and a fresh
    // connection and TLS handshake.
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        QProcess curl;
        curl.start("curl", arguments);
        curl.waitForFinished();
        samples.push_back(clock.nsecsElapsed() / 1e6);
        // A failed round is reported, but its time still counts in the samples.
        if (curl.exitCode() != 0)
            std::fprintf(stderr, "curl failed with exit code %d\n", curl.exitCode());
    }
    return samples;
}

QCoro::Task<> run() {
    ServiceFixture service;
    if (!service.start()) {
        std::fprintf(stderr, "service did not start: %s\n", qPrintable(service.errorString()));
        co_return;
    }
    // The base URL must be set before the client and ApiService are built and used.
    NetWorkConfig::setBaseUrlList({service.apiUrls().first()});
    RequestClient client(RequestClient::Options{{}, service.caFile()});
    DeviceInfo device;
    ApiService api(client, device);
    co_await api.getBaseInfo(); // warm-up: initialisation and the first TLS handshake

    const double ours = median(co_await clientRounds(api));
    // curlRounds blocks on waitForFinished, so the event loop does not run during the curl rounds.
    const double theirs = median(curlRounds(service, co_await sealedBody()));
    // A ratio above 1 means the client is slower: 4.0 ms against 2.0 ms gives 2.00.
    std::printf("sealed round trip, median of %d: client %.3f ms, curl %.3f ms, ratio %.2f\n",
                kRounds, ours, theirs, ours / theirs);
}

// Fire-and-forget: it reports its own failure and always ends the program.
QCoro::Task<> runAndQuit() {
    try {
        co_await run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Test mode sends QStandardPaths to separate test locations rather than the user's own.
    QStandardPaths::setTestModeEnabled(true);
    // Set only when the variable is empty or unset; it defaults to the parent of the executable's
    // directory.
    if (qEnvironmentVariableIsEmpty("ZARNITH_BUILD_DIR"))
        qputenv("ZARNITH_BUILD_DIR",
                QDir(app.applicationDirPath() + "/..").absolutePath().toUtf8());
    // Deferred until app.exec() runs the event loop that the coroutines need. runAndQuit always
    // calls quit, which ends exec.
    QTimer::singleShot(0, [] { runAndQuit(); });
    return app.exec();
}
