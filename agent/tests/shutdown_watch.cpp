/*
 * Answers from a stored flag between queries: after asking the agent at 5000 microseconds it asks
 * again at 15000 or later, and after a yes not again.
 */
#include "agent/tests/shutdown_watch.h"

#include "agent/core/performance_agent.h"
#include "platform/threads.h"

namespace {
constexpr int64_t kCheckEveryMicros = 10000;
}  // namespace

bool ShutdownWatch::seen(int64_t nowMicros) {
    if (!shutdownSeen && nowMicros >= nextCheckMicros) {
        shutdownSeen = PerformanceAgent::isShuttingDown();
        nextCheckMicros = nowMicros + kCheckEveryMicros;
    }
    return shutdownSeen;
}

bool ShutdownWatch::seen() { return seen(monotonicMicros()); }
