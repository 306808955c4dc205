// Installing, removing, starting and stopping the service. Every failure goes
// to the debug log only; the callers go on.
#include <stdio.h>

#include <string>

#include "agent/core/performance_agent.h"
#include "netlib/debug_log.h"
#include "ntservice/service_host.h"
#include "platform/paths.h"
#include "platform/service_manager.h"
#include "platform/threads.h"
#include "platform/win_errors.h"

namespace {

char lastErrorText[256];

const char* lastError() { return FormatLastError(lastErrorText, sizeof lastErrorText); }

// Waits while the service reports stop pending; the status turns to stopped
// once the service's process is gone, so the wait always ends.
unsigned long waitWhileStopPending(SC_HANDLE service) {
    SERVICE_STATUS status;
    Sleep(1000);
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOP_PENDING) {
        debugLog(".\n");
        Sleep(1000);
    }
    return status.dwCurrentState;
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
            SERVICE_STATUS status;
            if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
                debugLog("Stopping...\n\n");
                debugLog("Stopping %s.", kServiceDisplayName);
                unsigned long state = waitWhileStopPending(service);
                debugLog(state == SERVICE_STOPPED ? "\n%s stopped.\n" : "\n%s failed to stop.\n", kServiceDisplayName);
            }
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
    SERVICE_STATUS status;
    if (ControlService(service, SERVICE_CONTROL_STOP, &status)) waitWhileStopPending(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}
