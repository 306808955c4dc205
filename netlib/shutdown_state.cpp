/*
 * Holds two replaceable function pointers, through which loops ask whether to stop and sleeping
 * threads get a descriptor to watch.
 */
#include "netlib/shutdown_state.h"

#include <atomic>

namespace {
std::atomic<ShutdownQuery> installedQuery{nullptr};
std::atomic<ShutdownSignal> installedSignal{nullptr};
}  // namespace

void setShutdownQuery(ShutdownQuery query) { installedQuery = query; }
void setShutdownSignal(ShutdownSignal signal) { installedSignal = signal; }

bool shutdownRequested() {
    // Loaded once, so the test and the call see the same pointer even if another thread replaces
    // it in between.
    ShutdownQuery query = installedQuery;
    return query ? query() : true;
}

EventDescriptor shutdownSignal() {
    ShutdownSignal signal = installedSignal;
    return signal ? signal() : EventDescriptor();
}
