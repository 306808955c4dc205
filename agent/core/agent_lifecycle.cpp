// The agent's life cycle as the service host drives it: initialise, start,
// install, uninstall, and the clean-up at process exit.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "agent/core/performance_agent.h"
#include "netlib/debug_log.h"
#include "platform/sockets.h"

namespace {

std::mutex& shutdownMutex() {
    static auto* m = new std::mutex;
    return *m;
}
bool cleanupDone = false;
std::atomic<bool (*)(int)> agentThreadWait{nullptr};

bool startSockets() {
    if (wsaStartup() == 0) return true;
    printf("WSAStartup failed\n");
    debugLog("WSAStartup failed\n");
    return false;
}

}  // namespace

int velmoInitialize() {
    debugLog("velmoInitialize()\n");
    atexit(velmoCleanup);
    return startSockets() ? 0 : 1;
}

void velmoStart(const char* workingDir) {
    try {
        debugLog("velmoStart\n");
        PerformanceAgent* agent = new PerformanceAgent(workingDir);
        if (!agent->initialize()) return;
        debugLog("finished initialize, about to do writeStartHtml()\n");
        agent->writeStartHtml();
        debugLog("Did writeStartHTML, about to do start\n");
        agent->start();
        debugLog("After start()\n");
    } catch (...) {
        debugLog("Velmo unexpected exception caught during velmoStart().\n\n");
    }
}

void velmoInstall(const char* workingDir) {
    debugLog("velmoInstall, workingDir=\n");
    debugLog("%s\n", workingDir ? workingDir : "");
    if (!startSockets()) return;
    PerformanceAgent agent(workingDir);
    agent.install();
}

void velmoUninstall(const char* workingDir) {
    debugLog("velmoUninstall()\n");
    PerformanceAgent agent(workingDir);
    agent.uninstall();
}

void setAgentThreadWait(bool (*wait)(int timeoutMs)) { agentThreadWait = wait; }

void velmoCleanup() {
    // Held until the process ends, so a second caller waits and then finds
    // the clean-up done.
    shutdownMutex().lock();
    if (cleanupDone) return;
    cleanupDone = true;
    if (PerformanceAgent* agent = PerformanceAgent::getInstance()) {
        agent->stop();
        // The agent thread may still be leaving the server loop.
        if (bool (*wait)(int) = agentThreadWait) wait(5000);
    }
    PerformanceAgent::destroyInstance();
}
