// The agent's life cycle as the service host drives it: initialise, start,
// install, uninstall, and the clean-up at process exit.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>

#include "agent/core/performance_agent.h"
#include "agent/core/port_unavailable.h"
#include "netlib/debug_log.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "platform/state_root.h"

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

// Said on the console, in the debug log file (in every mode: a service has no
// console) and in the agent log.
StartOutcome& startFailed(StartOutcome& outcome, const std::string& reason, unsigned long errorCode) {
    outcome.served = false;
    outcome.reason = reason;
    outcome.errorCode = errorCode;
    writeLog("%s\n", reason.c_str());
    if (PerformanceAgent* agent = PerformanceAgent::getInstance()) agent->log(reason + "\n");
    return outcome;
}

// Saves cut off by a kill leave their new files beside what they replace:
// start pages, installer scripts, the password key.
void removeAbandonedSaves(const std::string& programFolder) {
    for (const std::string& folder : {programFolder, joinPath(programFolder, "htdocs"), stateRoot()}) {
        removeAbandonedTemporaryFiles(folder);
    }
}

}  // namespace

int velmoInitialize() {
    debugLog("velmoInitialize()\n");
    atexit(velmoCleanup);
    return startSockets() ? 0 : 1;
}

StartOutcome velmoStart(const char* workingDir, const std::function<void()>& serving) {
    StartOutcome outcome;
    try {
        debugLog("velmoStart\n");
        PerformanceAgent* agent = new PerformanceAgent(workingDir);
        removeAbandonedSaves(agent->getWorkingDir());
        if (!agent->initialize()) return startFailed(outcome, "The agent could not read its settings.", 0);
        debugLog("finished initialize, about to do writeStartHtml()\n");
        agent->writeStartHtml();
        debugLog("Did writeStartHTML, about to do start\n");
        if (!agent->start(serving)) return startFailed(outcome, "The agent could not start: it has no settings.", 0);
        outcome.served = true;
        debugLog("After start()\n");
    } catch (const PortUnavailable& e) {
        return startFailed(outcome, e.what(), static_cast<unsigned long>(e.getSocketError()));
    } catch (...) {
        debugLog("Velmo unexpected exception caught during velmoStart().\n\n");
        return startFailed(outcome, "The agent could not start: an unexpected error ended its start.", 0);
    }
    return outcome;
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
