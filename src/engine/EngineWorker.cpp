#include "engine/EngineWorker.h"

namespace {

// Enough for the serialised tunnel call plus the poll and probes running beside it.
constexpr int kMaxWorkers = 8;

class EnginePool : public QThreadPool {
public:
    EnginePool() { setMaxThreadCount(kMaxWorkers); }
};

} // namespace

QThreadPool& EngineWorker::pool() {
    static EnginePool workers;
    return workers;
}
