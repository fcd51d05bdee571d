#pragma once

#include <asio.hpp>
#include <functional>
#include <memory>

namespace xproxy {

// Runs onExpire when the deadline passes. Re-arming or destroying it guarantees an expiry
// that was already queued does nothing, so onExpire may refer to objects that die with it.
class Watchdog {
public:
    Watchdog(const asio::any_io_executor& ex, std::function<void()> onExpire)
        : timer_(ex), onExpire_(std::make_shared<std::function<void()>>(std::move(onExpire))) {}
    ~Watchdog() { disarm(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm(std::chrono::steady_clock::duration limit) {
        disarm();
        timer_.expires_after(limit);
        timer_.async_wait([generation = ++generation_, current = current_,
                           onExpire = onExpire_](std::error_code ec) {
            if (!ec && *current == generation)
                (*onExpire)();
        });
        *current_ = generation_;
    }

    void disarm() {
        *current_ = 0;
        timer_.cancel();
    }

private:
    asio::steady_timer timer_;
    std::shared_ptr<std::function<void()>> onExpire_;
    std::shared_ptr<uint64_t> current_ = std::make_shared<uint64_t>(0);
    uint64_t generation_ = 0;
};

} // namespace xproxy
