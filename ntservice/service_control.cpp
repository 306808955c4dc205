// Installing, removing, starting and stopping the service. Every failure goes
// to the debug log only; the callers go on.
#include <stdio.h>

#include <string>

#include "agent/core/performance_agent.h"
#include "netlib/debug_log.h"
#include "ntservice/service_host.h"
#include "platform/deadline.h"
#include "platform/paths.h"
#include "platform/service_manager.h"
#include "platform/threads.h"
#include "platform/win_errors.h"

namespace {

char lastErrorText[256];

const char* lastError() { return FormatLastError(lastErrorText, sizeof lastErrorText); }

// How long -stop, -remove and -start wait for the service before they say
// that it is still at it.
constexpr int kServiceWaitMs = 15000;
// How often a start that is still pending is looked at.
constexpr unsigned long kStartPollMs = 20;

enum class StopResult { NotRunning, Stopped, StillEnding };

// Asks the service to stop (again and again while it is still starting, as
// a starting service takes no controls) and waits until its process has
// ended, so that its ports are free when the caller goes on.
StopResult stopAndWaitForProcessEnd(SC_HANDLE service, bool logSteps) {
    const Deadline deadline(kServiceWaitMs);
    SERVICE_STATUS status;
    bool stopSent = false;
    for (;;) {
        stopSent = ControlService(service, SERVICE_CONTROL_STOP, &status);
        if (stopSent || GetLastError() != ERROR_SERVICE_CANNOT_ACCEPT_CTRL || deadline.passed()) break;
        Sleep(kStartPollMs);
    }
    if (stopSent && logSteps) {
        debugLog("Stopping...\n\n");
        debugLog("Stopping %s.", kServiceDisplayName);
    }
    SERVICE_STATUS_PROCESS process;
    if (!QueryServiceStatusEx(service, &process) || process.dwProcessId == 0) {
        return stopSent ? StopResult::Stopped : StopResult::NotRunning;
    }
    if (WaitForServiceProcessEnd(service, deadline.remainingMs())) return StopResult::Stopped;
    writeLog("%s is still ending (process %lu); its ports stay in use until it has ended.\n", kServiceDisplayName,
             process.dwProcessId);
    return StopResult::StillEnding;
}

// Waits until the service has left start pending; false, after the sentence
// that says why, when it did not come to run.
bool waitForServiceRunning(SC_HANDLE service) {
    const Deadline deadline(kServiceWaitMs);
    SERVICE_STATUS status;
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_START_PENDING) {
        if (deadline.passed()) {
            writeLog("%s is still starting.\n", kServiceDisplayName);
            return true;
        }
        Sleep(kStartPollMs);
    }
    if (status.dwCurrentState != SERVICE_STOPPED) return true;
    std::string reason = QueryServiceExitText(service);
    if (reason.empty()) {
        reason = "it ended during its start";
        if (status.dwWin32ExitCode != 0) reason += " with error " + std::to_string(status.dwWin32ExitCode);
        reason += ".";
    }
    writeLog("%s could not start: %s\n", kServiceDisplayName, reason.c_str());
    return false;
}

}  // namespace

char* FormatLastError(char* buffer, size_t size) {
    unsigned long code = GetLastError();
    std::string text = systemMessageText(code);
    if (!text.empty() && text.size() + 14 <= size) {
        text.resize(text.size() - 2);
        snprintf(buffer, size, "%s (0x%lx)", text.c_str(), code);
    } else if (size > 0) {
        buffer[0] = '\0';
    }
    return buffer;
}

void LogServiceError(const char* step) { debugLog("%s: %s - %s\n", kServiceDisplayName, step, lastError()); }

bool InstallAgentService() {
    debugLogTime();
    debugLog("Installing the service\n\n");
    std::string path = programPath();
    if (path.empty() || path.size() > 512) {
        if (!path.empty()) SetLastError(ERROR_INSUFFICIENT_BUFFER);
        debugLog("Unable to install %s - %s\n", kServiceDisplayName, lastError());
        return false;
    }
    int progress = 0;
    if (SC_HANDLE manager = OpenSCManager(SC_MANAGER_ALL_ACCESS)) {
        // Quoted, so that a path with blanks names only this program.
        std::string command = "\"" + path + "\"";
        for (int attempt = 0; attempt < 120; ++attempt) {
            SC_HANDLE service = CreateService(manager, kServiceName, kServiceDisplayName, SERVICE_ALL_ACCESS,
                                              SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                              command.c_str());
            if (service) {
                debugLog("%s installed.\n", kServiceDisplayName);
                CloseServiceHandle(service);
                break;
            }
            if (GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
                debugLog("CreateService failed - %s\n", lastError());
                debugLog("\nUnexpected Windows service manager error.\n\n");
                break;
            }
            debugLog("%s\n", progress == 0 ? "Waiting for Windows to remove old Velmo service." : ".");
            if (++progress == 20) {
                debugLog("\n\n");
                progress = 0;
            }
            Sleep(100);
        }
        CloseServiceHandle(manager);
    } else {
        debugLog("OpenSCManager failed - %s\n", lastError());
    }
    if (progress != 0) debugLog("\n\n");
    velmoInstall(nullptr);
    return true;
}

void RemoveAgentService() {
    debugLogTime();
    debugLog("Uninstalling\n\n");
    if (SC_HANDLE manager = OpenSCManager(SC_MANAGER_ALL_ACCESS)) {
        if (SC_HANDLE service = OpenService(manager, kServiceName, SERVICE_ALL_ACCESS)) {
            debugLog("ControlService: SERVICE_CONTROL_STOP\n\n");
            StopResult stopped = stopAndWaitForProcessEnd(service, true);
            if (stopped != StopResult::NotRunning) {
                debugLog(stopped == StopResult::Stopped ? "\n%s stopped.\n" : "\n%s failed to stop.\n",
                         kServiceDisplayName);
            }
            // Once the process has ended the entry goes at once; else it goes with the process.
            if (DeleteService(service)) {
                debugLog("%s removed.\n", kServiceDisplayName);
            } else {
                debugLog("DeleteService failed - %s\n", lastError());
            }
            CloseServiceHandle(service);
        } else {
            debugLog("OpenService failed - %s\n", lastError());
        }
        CloseServiceHandle(manager);
    } else {
        debugLog("OpenSCManager failed - %s\n", lastError());
    }
    debugLog("Take out registry values\n\n");
    velmoUninstall(nullptr);
}

bool StartAgentService() {
    bool started = false;
    if (SC_HANDLE manager = OpenSCManager(SC_MANAGER_ALL_ACCESS)) {
        if (SC_HANDLE service = OpenService(manager, kServiceName, SERVICE_ALL_ACCESS)) {
            started = StartService(service, 0, nullptr);
            if (!started) LogServiceError("StartService failed");
            if (started) started = waitForServiceRunning(service);
            CloseServiceHandle(service);
        } else {
            LogServiceError("OpenService failed");
        }
        CloseServiceHandle(manager);
    } else {
        LogServiceError("OpenSCManager failed");
    }
    return started;
}

void StopAgentService() {
    SC_HANDLE manager = OpenSCManager(SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        debugLogTime();
        debugLog("OpenSCManager failed - %s\n", lastError());
        return;
    }
    SC_HANDLE service = OpenService(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (!service) {
        debugLogTime();
        debugLog("OpenService failed - %s\n", lastError());
        CloseServiceHandle(manager);
        return;
    }
    stopAndWaitForProcessEnd(service, false);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}
