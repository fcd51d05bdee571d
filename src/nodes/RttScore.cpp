/*
 * Pure helpers behind a node's latency score: the choice to sample more, the score itself and the
 * conversion of microseconds to milliseconds.
 */
#include "nodes/RttScore.h"

#include <algorithm>
#include <cmath>

namespace rtt {

int _scoreRtt(QList<int> samples) {
    if (samples.isEmpty())
        return 9999;
    if (samples.size() == 1)
        return samples.first();
    std::sort(samples.begin(), samples.end());
    // The median is the upper one for an even count: [10,20,30,40] gives 30. For example,
    // [10,20,65] scores 20 + (55*3+5)/10 = 37.
    const int median = samples[samples.size() / 2];
    const int spread = samples.last() - samples.first();
    // Integer arithmetic: 0.3 has no exact binary form, and 55 * 0.3 must round up to 17.
    return median + (spread * 3 + 5) / 10;
}

bool shouldProbeMore(const QList<int>& samples) {
    if (samples.size() <= 2)
        return true;
    const auto [min, max] = std::minmax_element(samples.begin(), samples.end());
    if (*max - *min > 50)
        return true;
    // The ratio is only tested for a positive minimum, which avoids a division by zero. 40 and 70
    // differ by only 30, yet 1.75 > 1.5 asks for more.
    return *min > 0 && static_cast<double>(*max) / *min > 1.5;
}

int millisFromMicros(qint64 micros) {
    // 1499 µs gives 1 ms and 1500 µs gives 2 ms; 200 µs rounds to 0 and is raised to 1.
    return std::max(1, static_cast<int>(std::llround(micros / 1000.0)));
}

} // namespace rtt
