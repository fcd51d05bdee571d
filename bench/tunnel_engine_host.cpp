// Hosts the engine in a process of its own, so its memory reads apart from the clients' and
// the node's. Prints "socks <port>" once the tunnel runs (or "error <why>") and keeps the
// tunnel up until its standard input closes.
#include "EngineLibrary.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <iostream>
#include <string>

namespace {

int fail(const std::string& why) {
    std::cout << "error " << why << std::endl;
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: tunnel_engine_host <libxproxy.so> <node port> <datagram port> "
                     "<CA file>\n";
        return 2;
    }
    EngineLibrary engine;
    if (const auto error = engine.load(QString::fromLocal8Bit(argv[1])); !error.isEmpty())
        return fail(error.toStdString());
    const auto config =
        QJsonDocument(QJsonObject{{"caFile", QString::fromLocal8Bit(argv[4])}}).toJson();
    if (engine.setConfig(config.constData()) != 0)
        return fail("engine refused its settings");
    const auto address = "openc://127.0.0.1:" + std::string(argv[2]);
    constexpr int32_t kGlobalMode = 2;
    const auto built = engine.buildProxy(address.c_str(), "1", "bench", "bench", "debug", "", "",
                                         "", "", "bench-device", "Debian GNU/Linux 12",
                                         std::stoi(argv[3]), 1, kGlobalMode);
    if (built != 0)
        return fail("buildProxy answered " + std::to_string(built));
    if (const auto started = engine.start(); started != 0)
        return fail("start answered " + std::to_string(started));
    std::cout << "socks " << engine.localPort(0) << std::endl;

    for (char ignored; std::cin.get(ignored);) {
    }
    engine.stop();
    return 0;
}
