#include "ntservice/application.h"

#include <stdio.h>

#include <shared_mutex>

#include "agent/core/performance_agent.h"
#include "netlib/debug_log.h"
#include "netlib/shutdown_state.h"
#include "platform/threads.h"

namespace {

// The most recently constructed application. Readers hold the lock while they
// use the object, and a destructor unpublishes it first, so a polling thread
// never touches a destroyed object.
CApplication* currentApplication = nullptr;
std::shared_mutex& applicationMutex() {
    static auto* m = new std::shared_mutex;
    return *m;
}

std::mutex agentThreadMutex;
pthread_t agentThread;
bool agentThreadStarted = false;

}  // namespace

RegistryEntries::~RegistryEntries() { RegCloseKey(key); }

bool RegistryEntries::Init(CApplication* app) {
    if (!app) return false;
    application = app;
    return true;
}

CApplication::CApplication() {
    // From now on the application objects answer whether the agent shuts down.
    setShutdownQuery(ServiceShutdownRequested);
    setShutdownSignal(ServiceShutdownSignal);
    std::unique_lock<std::shared_mutex> lock(applicationMutex());
    currentApplication = this;
}

CApplication::~CApplication() {
    {
        std::unique_lock<std::shared_mutex> lock(applicationMutex());
        if (currentApplication == this) currentApplication = nullptr;
    }
    for (HANDLE event : {runEvent, doneEvent, startSettledEvent}) {
        if (event != NULL_HANDLE) CloseHandle(event);
    }
}

bool CApplication::Init() {
    debugLog("CApplication::Init()\n");
    if (!registryEntries.Init(this) || !registryEntries.Read()) {
        debugLog("Reading of registry failed.  Application cannot run and will be shut down.\n");
        return false;
    }
    runEvent = CreateEvent(true, false);
    doneEvent = CreateEvent(true, false);
    startSettledEvent = CreateEvent(true, false);
    if (runEvent == NULL_HANDLE || startSettledEvent == NULL_HANDLE) {
        debugLog("Failed to create the run handle event.  Application cannot run and will be shut down.\n\n");
        return false;
    }
    return true;
}

bool CApplication::Run() {
    debugLog("CApplication::Run()\n");
    startDetachedThread([this] { RunWaitForShutdownThread(this); });
    std::lock_guard<std::mutex> lock(agentThreadMutex);
    agentThreadStarted = startSystemThread([this] { RunProcessThread(this); }, agentThread);
    setAgentThreadWait(waitForAgentThread);
    return true;
}

bool CApplication::IsShutdownRequested() {
    switch (WaitForSingleObject(runEvent, 0)) {
        case WAIT_OBJECT_0:
            printf("Application requested to shutdown.\n");
            return true;
        case WAIT_TIMEOUT:
            return false;
        default:
            return true;
    }
}

void CApplication::WaitForShutdown() {
    for (;;) {
        switch (WaitForSingleObject(runEvent, 1000000)) {
            case WAIT_OBJECT_0:
                debugLog("Application is requested to shutdown.\n");
                SetEvent(doneEvent);
                return;
            case WAIT_TIMEOUT:
                debugLog("time out, process data again\n");
                break;
            default:
                SetEvent(doneEvent);
                return;
        }
    }
}

bool CApplication::Process() {
    debugLog("CApplication::Process()\n");
    velmoInitialize();
    debugLog("initialized, call velmoStart()\n");
    StartOutcome outcome = velmoStart(workingFolder.empty() ? nullptr : workingFolder.c_str(),
                                      [this] { SetEvent(startSettledEvent); });
    // Once the agent has served, the host may have shut down and deleted this
    // object (console mode, after 'q'): nothing of it is touched then.
    if (outcome.served) return true;
    // The host still waits for the start to settle, so the object is there.
    failureReason = outcome.reason;
    failureCode = outcome.errorCode;
    startFailed = true;
    // Nothing serves: the process ends as if it had been asked to.
    SetEvent(runEvent);
    SetEvent(startSettledEvent);
    return true;
}

bool CApplication::WaitUntilServing() {
    // A failed wait (no event) counts as a failed start: nothing is known to serve.
    if (WaitForSingleObject(startSettledEvent, INFINITE) != WAIT_OBJECT_0) return false;
    return !startFailed;
}

unsigned RunWaitForShutdownThread(CApplication* application) {
    debugLog("RunWaitForShutdownThread()\n");
    application->WaitForShutdown();
    return 0;
}

unsigned RunProcessThread(CApplication* application) {
    debugLog("RunProcessThread\n");
    application->Process();
    return 0;
}

bool IsShutdownRequested() {
    std::shared_lock<std::shared_mutex> lock(applicationMutex());
    return currentApplication ? currentApplication->IsShutdownRequested() : false;
}

bool ServiceShutdownRequested() {
    std::shared_lock<std::shared_mutex> lock(applicationMutex());
    return currentApplication ? currentApplication->IsShutdownRequested() : true;
}

EventDescriptor ServiceShutdownSignal() {
    std::shared_lock<std::shared_mutex> lock(applicationMutex());
    return currentApplication ? EventDescriptor(currentApplication->runEvent) : EventDescriptor();
}

bool waitForAgentThread(int timeoutMs) {
    std::lock_guard<std::mutex> lock(agentThreadMutex);
    if (!agentThreadStarted) return true;
    if (!joinThread(agentThread, timeoutMs)) return false;
    agentThreadStarted = false;
    return true;
}
