#pragma once

#include <QList>

// Turning round-trip samples of one node into its latency score.
namespace rtt {

// No samples: 9999; one: that sample; otherwise the (upper) median plus 0.3 of the spread,
// so a jittery node ranks behind a steady one with the same median.
int _scoreRtt(QList<int> samples);

// Whether two more probes are worth sending: too few samples or too much jitter.
bool shouldProbeMore(const QList<int>& samples);

// Microseconds to whole milliseconds, halves away from zero, at least 1.
int millisFromMicros(qint64 micros);

} // namespace rtt
