#pragma once

#include <QTimer>
#include <chrono>
#include <functional>

// The 60-second resend countdown shared by the login and password-reset screens. A count of
// 60 means a code may be requested again; any other value is the seconds still to wait.
class CountDownUtils {
public:
    static constexpr int kFullCount = 60;

    explicit CountDownUtils(std::chrono::milliseconds interval = std::chrono::seconds(1));
    CountDownUtils(const CountDownUtils&) = delete;
    CountDownUtils& operator=(const CountDownUtils&) = delete;

    static CountDownUtils& instance();

    // Starts counting down unless a countdown is already running.
    void startCountDown();
    // Stops at once and returns to the full count.
    void closeCountDown();
    int count() const { return _count; }

    // Receives 59, 58, ..., 1 and finally 60. Assigned by the screen showing the countdown.
    std::function<void(int)> tickHandler;

private:
    void tick();

    QTimer _timer;
    int _count = kFullCount;
};
