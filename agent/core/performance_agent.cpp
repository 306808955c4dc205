/*
 * Builds the agent object, loads its settings, and ends its threads and the object itself. The
 * constructor publishes the object in instance, from which getInstance serves the rest of the
 * program. initialize must follow before settings such as the login are in place: it registers
 * defaults, reads the registry over them and copies the results into members. At the end, stop
 * waits for the running threads, and destroyInstance then deletes the object and what is kept
 * beside it.
 */
#include "agent/core/performance_agent.h"

#include <stdio.h>
#include <unistd.h>

#include "netlib/shutdown_state.h"
#include "platform/registry.h"
#include "netlib/thread.h"
#include "netlib/timestamp.h"
#include "platform/paths.h"
#include "platform/process_family.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace {

std::atomic<PerformanceAgent*> instance{nullptr};

const char* const kVersion = "2.1";
const char* const kDefaultUserName = "chief";

// Registered in this order before the registry is read.
const char* const defaultSettings[][2] = {
    {"controlPort", "4044"},   {"serverTcpPort", "4045"},  {"streamDestinationUdpPort", "4046"},
    {"reflectorUdpPort", "4047"}, {"testLogSize", "100"},  {"authenticated", "OFF"},
    {"name", "chief"},         {"password", ""},           {"hint", ""},
    {"sampleInvisible", "yes"},
};

std::string hostName() {
    // A failed lookup gives an empty name, not an error.
    char name[100];
    return sockGetHostName(name, sizeof name) == 0 ? name : "";
}

// Prints to standard output and appends to the agent log.
void announce(const char* text) {
    fputs(text, stdout);
    // Without the flush, a message could sit in the buffer during the waits in stop.
    fflush(stdout);
    agentLog().append(text);
}

}  // namespace

PerformanceAgent::PerformanceAgent(const char* dir) : logStream(agentLog()) {
    instance = this;
    startTime = currentGmtText();
    userName.set(kDefaultUserName);
    // Without a folder from the caller, the program's own folder is used.
    workingDir = dir ? dir : programFolder();
    logStream.write("Velmo agent version ", kVersion, " started ", startTime, "\n");
}

PerformanceAgent::~PerformanceAgent() {
    PerformanceAgent* self = this;
    // Clears instance only if it still points to this object. After destroyInstance it is already
    // null, and a newer agent's pointer must stay.
    instance.compare_exchange_strong(self, nullptr);
    initialized = false;
    destroyServers();
}

bool PerformanceAgent::initialize() {
    // A repeated call changes nothing, so settings edited since the first call are not read again
    // here.
    if (initialized) return true;
    for (const auto& setting : defaultSettings) agentParameters.add(setting[0], setting[1]);
    agentParameters.readRegistry();
    // Only the exact text "ON" switches authentication on; "on" or "yes" leaves it off.
    authenticated = agentParameters.get("authenticated") == "ON";
    setUserName(agentParameters.get("name"));
    setPassword(agentParameters.get("password"));
    setHint(agentParameters.get("hint"));
    std::string invisible = agentParameters.get("sampleInvisible");
    sampleInvisible = invisible == "yes" || invisible == "true";
    localComputer = hostName();
    initialized = true;
    // Kept locked, but said plainly: a hand-edited or older settings store
    // can hold this, and the settings page cannot be reached to mend it.
    if (isLockedOut()) {
        announce((lockoutAdvice() + "\n").c_str());
    }
    return true;
}

// Needs both values loaded, so before initialize it reports false: authenticated starts as false.
bool PerformanceAgent::isLockedOut() const { return authenticated && getPassword().empty(); }

std::string PerformanceAgent::lockoutAdvice() {
    const std::string settingFile = joinPath(registryKeyFolder(HKEY_LOCAL_MACHINE, kAgentRegistryKey), "authenticated");
    return "Authentication is on, but no password is set: nobody can log in. To switch it off, write OFF into the "
           "setting file " + settingFile + " and start the agent again.";
}

void PerformanceAgent::stop() {
    stopReflector();
    Sleep(500);
    wsaCleanup();
    Sleep(500);
    if (Thread::numRunning() == 0) {
        announce("All threads shut down gracefully.\n");
        return;
    }
    announce("Wait before killing threads\n");
    // Waits up to 10 * 100 * 10 ms, about ten seconds, and prints a countdown from 10 after each
    // second that leaves threads running. stopReflector is repeated in each step, and the inner
    // loop ends as soon as the count reaches zero.
    for (int pass = 10; pass >= 1; --pass) {
        for (int i = 0; i < 100 && Thread::numRunning() != 0; ++i) {
            stopReflector();
            Sleep(10);
        }
        if (Thread::numRunning() == 0) break;
        printf("%d\n", pass);
    }
    // Cancelling is the last resort, for threads that outlasted the whole wait.
    if (Thread::numRunning() != 0) {
        Thread::stopAll();
        announce("Remaining threads were cancelled because they would not stop by themselves.\n");
    } else {
        announce("All threads exited normally\n");
    }
    // Plug-in runs end their processes themselves; this catches what a stopped run left.
    endEveryFamily();
}

void PerformanceAgent::destroyInstance() {
    // The pointer is taken out before the delete, so getInstance already returns null while the
    // destructor runs, and a second call deletes null, which does nothing. The agent must have
    // been created with new.
    delete instance.exchange(nullptr);
    Thread::resetRegistry();
    destroyTestLog();
}

// Null before an agent is constructed and after it is destroyed, so callers have to check it, as
// ActionForm::isInvisible does.
PerformanceAgent* PerformanceAgent::getInstance() { return instance; }
const char* PerformanceAgent::getVersion() { return kVersion; }
bool PerformanceAgent::isShuttingDown() { return shutdownRequested(); }

void PerformanceAgent::log(const std::string& text) { logStream.append(text); }

// Empty until initialize has looked the name up, whereas the start time is set in the constructor.
std::string PerformanceAgent::getLocalComputer() const { return localComputer; }
std::string PerformanceAgent::getStartTime() const { return startTime; }

std::string PerformanceAgent::getUserName() const { return userName.get(); }
void PerformanceAgent::setUserName(const std::string& value) { userName.set(value); }
std::string PerformanceAgent::getPassword() const { return password.get(); }
void PerformanceAgent::setPassword(const std::string& value) { password.set(value); }
std::string PerformanceAgent::getHint() const { return hint.get(); }
void PerformanceAgent::setHint(const std::string& value) { hint.set(value); }
std::string PerformanceAgent::getRemoteComputer() const { return remoteComputer.get(); }
void PerformanceAgent::setRemoteComputer(const std::string& value) { remoteComputer.set(value); }
std::string PerformanceAgent::getDestination() const { return destination.get(); }
void PerformanceAgent::setDestination(const std::string& value) { destination.set(value); }
