#include "netlib/shutdown_state.h"

#include <atomic>

namespace {
std::atomic<ShutdownQuery> installedQuery{nullptr};
}  // namespace

void setShutdownQuery(ShutdownQuery query) { installedQuery = query; }

bool shutdownRequested() {
    ShutdownQuery query = installedQuery;
    return query ? query() : true;
}
