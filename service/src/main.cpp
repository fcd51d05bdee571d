/*
 * Runs the service as a command-line process. Paired flags become service options, and SIGINT and
 * SIGTERM are blocked before the service is built, so every thread it starts inherits the mask.
 * The service is then started and its API URLs printed, and the main thread waits in sigwait until
 * a stop signal arrives and stops the service. The exit status is 2 for bad arguments, 1 for any
 * std::exception and 0 otherwise.
 */
#include "Service.h"

#include <csignal>
#include <cstring>
#include <iostream>

namespace {

constexpr const char* kUsage =
    "usage: zarnith-service --config FILE [--state-dir DIR] [--ready-file FILE]\n";

std::optional<zsvc::ServiceOptions> parseArguments(int argc, char** argv) {
    zsvc::ServiceOptions options;
    // Flags are read in pairs. A repeated flag keeps its last value, and an unknown flag rejects
    // the whole command line.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::filesystem::path value = argv[i + 1];
        if (flag == "--config") {
            options.configFile = value;
        } else if (flag == "--state-dir") {
            options.stateDir = value;
        } else if (flag == "--ready-file") {
            options.readyFile = value;
        } else {
            return std::nullopt;
        }
    }
    // An even argc means a flag has no value: `prog --config` has argc 2. Without --config the
    // options are never returned.
    if (argc % 2 == 0 || options.configFile.empty()) {
        return std::nullopt;
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parseArguments(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a closed socket then yields an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        zsvc::Service service(*options);
        service.start();
        std::cout << "zarnith-service ready: " << service.readyInfo().at("apiUrls").dump()
                  << std::endl;
        int received = 0;
        sigwait(&stopSignals, &received);
        service.stop();
    } catch (const std::exception& e) {
        std::cerr << "zarnith-service: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
