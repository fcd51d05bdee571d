#include "core/CountDownUtils.h"

CountDownUtils::CountDownUtils(std::chrono::milliseconds interval) {
    _timer.setInterval(interval);
    _timer.callOnTimeout([this] { tick(); });
}

CountDownUtils& CountDownUtils::instance() {
    static CountDownUtils countDown;
    return countDown;
}

void CountDownUtils::startCountDown() {
    // The count stays full until the first tick, so the timer itself tells whether one runs.
    if (_timer.isActive())
        return;
    _timer.start();
}

void CountDownUtils::closeCountDown() {
    _timer.stop();
    _count = kFullCount;
}

void CountDownUtils::tick() {
    --_count;
    if (_count == 0)
        closeCountDown();
    if (tickHandler)
        tickHandler(_count);
}
