#pragma once
// The application object of the service host: the run and done events and the
// two plain threads (shutdown wait, agent). Every loop of the agent learns of a
// shutdown by asking whether the run event is set.
#include <string>

#include "platform/events.h"
#include "platform/registry.h"

class CApplication;

// Holds the application for the registry step of Init; reads and writes nothing.
class RegistryEntries {
public:
    virtual ~RegistryEntries();
    bool Init(CApplication* application);
    bool Read() { return true; }

private:
    CApplication* application = nullptr;
    RegistryKey key;
};

class CApplication {
public:
    CApplication();
    virtual ~CApplication();
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    bool Init();
    bool Run();
    bool IsShutdownRequested();
    void WaitForShutdown();
    bool Process();
    // Waits until the agent serves (true) or its start has failed (false:
    // failureReason and failureCode say why, and the run event is set).
    bool WaitUntilServing();
    bool StartFailed() const { return startFailed; }

    HANDLE runEvent = NULL_HANDLE;   // set: shutdown requested
    HANDLE doneEvent = NULL_HANDLE;  // set: the shutdown-wait thread has seen it
    // Set once the agent serves or its start has failed.
    HANDLE startSettledEvent = NULL_HANDLE;
    std::string failureReason;
    unsigned long failureCode = 0;  // the socket error behind the failure, or 0
    RegistryEntries registryEntries;
    std::string workingFolder;  // empty: the agent works in the program's folder

private:
    // Written before startSettledEvent is set, read after it.
    bool startFailed = false;
};

// The exit code of a process whose agent could not start.
constexpr int kStartFailedExitCode = 1;

unsigned RunWaitForShutdownThread(CApplication* application);
unsigned RunProcessThread(CApplication* application);

// False when no application object exists, else that object's answer.
bool IsShutdownRequested();
// True when no application object exists (the process is ending), else as above.
bool ServiceShutdownRequested();
// The run event of the application object as a descriptor (none without one).
EventDescriptor ServiceShutdownSignal();
// Waits at most timeoutMs for the agent thread to end; true when it has.
bool waitForAgentThread(int timeoutMs);
