#pragma once
#include <string>

// The service manager stand-in. Services live in a database under the state
// root (<root>/services/<name>/: config, status, status.history, process,
// deleted, control, exitText); the manager starts a service's program detached in a new session, delivers
// controls as signals (stop: SIGTERM; any other control: SIGUSR1 with the
// code in the control file) and reports a service stopped once its process is gone.

enum ServiceState : unsigned long {
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_STOP_PENDING = 3,
    SERVICE_RUNNING = 4,
};

enum : unsigned long {
    SERVICE_WIN32_OWN_PROCESS = 0x10,
    SERVICE_AUTO_START = 2,
    SERVICE_DEMAND_START = 3,
    SERVICE_ERROR_NORMAL = 1,
    SERVICE_ACCEPT_STOP = 1,
    SERVICE_CONTROL_STOP = 1,
    SERVICE_CONTROL_INTERROGATE = 4,
    SC_MANAGER_ALL_ACCESS = 0xF003F,
    SERVICE_ALL_ACCESS = 0xF01FF,
};

struct SERVICE_STATUS {
    unsigned long dwServiceType = 0;
    unsigned long dwCurrentState = 0;
    unsigned long dwControlsAccepted = 0;
    unsigned long dwWin32ExitCode = 0;
    unsigned long dwServiceSpecificExitCode = 0;
    unsigned long dwCheckPoint = 0;
    unsigned long dwWaitHint = 0;
};

// dwProcessId: the service's process while it runs, else 0.
struct SERVICE_STATUS_PROCESS : SERVICE_STATUS {
    unsigned long dwProcessId = 0;
};

struct ServiceHandleData;
using SC_HANDLE = ServiceHandleData*;
using SERVICE_STATUS_HANDLE = unsigned long;

using ServiceMainFunction = void (*)(int argc, char** argv);
using HandlerFunction = void (*)(unsigned long control);

struct SERVICE_TABLE_ENTRY {
    const char* lpServiceName;
    ServiceMainFunction lpServiceProc;
};

// Control side (all return null/false with the last error set on failure).
SC_HANDLE OpenSCManager(unsigned long access);
SC_HANDLE CreateService(SC_HANDLE manager, const char* name, const char* displayName, unsigned long access,
                        unsigned long serviceType, unsigned long startType, unsigned long errorControl,
                        const char* binaryPathName);
SC_HANDLE OpenService(SC_HANDLE manager, const char* name, unsigned long access);
bool DeleteService(SC_HANDLE service);
bool StartService(SC_HANDLE service, int argc, const char** argv);
bool ControlService(SC_HANDLE service, unsigned long control, SERVICE_STATUS* status);
bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
bool QueryServiceStatusEx(SC_HANDLE service, SERVICE_STATUS_PROCESS* status);
// Waits at most timeoutMs for the service's process to end (a service reports
// stopped before its process has ended); true once none runs.
bool WaitForServiceProcessEnd(SC_HANDLE service, int timeoutMs);
// Why the service stopped with an error, in its own words; "" when it said nothing.
std::string QueryServiceExitText(SC_HANDLE service);
bool CloseServiceHandle(SC_HANDLE handle);

// Service side. The dispatcher fails at once (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
// unless this manager started the process; otherwise it runs the service's
// main function on a new thread, calls the control handler on the calling
// thread and returns once the service has reported that it stopped.
bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* name, HandlerFunction handler);
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);
// The sentence that goes with a stop on an error, given before that stop is
// reported (where the system would have it written to its event log); it is
// kept until the service is started again.
bool SetServiceExitText(SERVICE_STATUS_HANDLE handle, const std::string& text);

// The folder that holds a service's entry (for administrators and tests).
std::string serviceFolder(const char* name);
