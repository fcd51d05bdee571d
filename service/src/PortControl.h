#pragma once

#include <chrono>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zsvc {

enum class PortMode { Ok, Fail, Hang, Slow };

std::optional<PortMode> portModeFromText(const std::string& text);

// Lets tests make one API port misbehave: answer HTTP 500, never answer, or
// answer late. Applied before routing on that port's server.
class PortControl {
public:
    explicit PortControl(std::size_t portCount);

    bool set(std::size_t index, PortMode mode, std::chrono::milliseconds delay);
    httplib::Server::HandlerWithResponse gate(std::size_t index);
    // Releases every held request so servers can stop.
    void shutdown();

private:
    struct State {
        PortMode mode = PortMode::Ok;
        std::chrono::milliseconds delay{0};
    };

    httplib::Server::HandlerResponse apply(std::size_t index, httplib::Response& res);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<State> m_states;
    bool m_shutdown = false;
};

} // namespace zsvc
