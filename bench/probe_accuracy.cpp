// Probes echo ports that answer after a fixed added delay and prints how far the probe's
// score lands from that delay (goal: within 1 ms at the median).

#include "EchoServer.h"
#include "nodes/PingBatchRunner.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTextStream>
#include <algorithm>

namespace {

constexpr int kRounds = 7;

// Takes the list by value, so sorting leaves the caller's list unchanged. With an even count it
// returns the upper middle value: {3,1,4,2} sorts to {1,2,3,4} and gives 3. Only called on a
// non-empty list.
int median(QList<int> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out << "added delay ms | median score ms | median error ms | worst error ms\n";
    for (const int delay : {20, 100, 300}) {
        EchoServer server({delay});
        NodeInfoEntity node;
        node.nodeId = 1;
        node.nodeIP = QStringLiteral("127.0.0.1");
        node.pingPort = server.port();
        node.devCount = 0;
        QList<int> scores;
        QList<int> errors;
        for (int round = 0; round < kRounds; ++round) {
            const auto result = QCoro::waitFor(PingBatchRunner::pingNodeEndToEnd(node, 0));
            // A failed probe is dropped, so the medians cover only rounds that answered.
            if (!result)
                continue;
            scores.append(static_cast<int>(*result->mill));
            // The error is signed: a score of 103 against a 100 ms delay gives +3, and 98 gives
            // -2.
            errors.append(static_cast<int>(*result->mill) - delay);
        }
        if (scores.isEmpty()) {
            out << delay << " | no answer\n";
            continue;
        }
        // Compares by absolute value but keeps the sign, so errors {-5, 3} report -5.
        const int worst = *std::max_element(errors.begin(), errors.end(),
                                            [](int a, int b) { return std::abs(a) < std::abs(b); });
        out << delay << " | " << median(scores) << " | " << median(errors) << " | " << worst
            << "\n";
        out.flush();
    }
    return 0;
}
