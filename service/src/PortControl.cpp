/*
 * Per-port fault injection for tests. set stores a mode and delay per index under a mutex and
 * wakes any waiters, and gate makes a pre-routing handler bound to one index. On each request,
 * apply decides whether routing proceeds. Held requests wait on m_changed, so only a set or a
 * shutdown releases them.
 */
#include "PortControl.h"

#include "Envelope.h"

namespace zsvc {

// An exact, case-sensitive match; any other text gives nullopt.
std::optional<PortMode> portModeFromText(const std::string& text) {
    if (text == "ok") {
        return PortMode::Ok;
    }
    if (text == "fail") {
        return PortMode::Fail;
    }
    if (text == "hang") {
        return PortMode::Hang;
    }
    if (text == "slow") {
        return PortMode::Slow;
    }
    return std::nullopt;
}

PortControl::PortControl(std::size_t portCount) : m_states(portCount) {}

// An index out of range returns false and changes nothing. The notify happens after unlocking, so
// woken waiters can take the mutex at once.
bool PortControl::set(std::size_t index, PortMode mode, std::chrono::milliseconds delay) {
    {
        std::lock_guard lock(m_mutex);
        if (index >= m_states.size()) {
            return false;
        }
        m_states[index] = {mode, delay};
    }
    m_changed.notify_all();
    return true;
}

httplib::Server::HandlerWithResponse PortControl::gate(std::size_t index) {
    // The handler captures this, so the PortControl must outlive every server that uses it.
    return [this, index](const httplib::Request&, httplib::Response& res) {
        return apply(index, res);
    };
}

void PortControl::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
    }
    m_changed.notify_all();
}

httplib::Server::HandlerResponse PortControl::apply(std::size_t index, httplib::Response& res) {
    std::unique_lock lock(m_mutex);
    // The state is copied so that a later set does not change the branch this request has already
    // taken.
    const State state = m_states[index];
    switch (state.mode) {
    case PortMode::Ok:
        return httplib::Server::HandlerResponse::Unhandled;
    case PortMode::Fail:
        // The body stays unread, so the connection cannot carry another request.
        res.set_header("Connection", "close");
        res.status = 500;
        sendEnvelope(res, ErrorCode::Internal, "服务器内部错误");
        return httplib::Server::HandlerResponse::Handled;
    case PortMode::Slow:
        // Waits the delay, cut short only by shutdown.
        m_changed.wait_for(lock, state.delay, [this] { return m_shutdown; });
        // After the wait, the request continues to its route as normal.
        return httplib::Server::HandlerResponse::Unhandled;
    case PortMode::Hang:
        // Waits until the mode leaves Hang or shutdown is called. A switch to Slow or Ok still
        // ends with the 503 below, not a normal answer.
        m_changed.wait(
            lock, [this, index] { return m_shutdown || m_states[index].mode != PortMode::Hang; });
        // The held request is dropped rather than answered late.
        res.set_header("Connection", "close");
        res.status = 503;
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

} // namespace zsvc
