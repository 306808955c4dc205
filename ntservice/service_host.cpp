/*
 * Carries the agent through the life of a service: service_main registers the control handler,
 * reports a pending start and hands over to RunAsService, which starts the application and blocks
 * until the run event is set. A stop control arrives in ServiceControlHandler, which sets that
 * event through StopApplication and waits for the done event. Both paths share one application
 * object and one status record, which ReportStatusToSCMgr changes under a mutex. The handler must
 * be registered first, because reports need its status handle.
 */
#include "ntservice/service_host.h"

#include <stdio.h>

#include <mutex>

#include "netlib/debug_log.h"
#include "platform/service_manager.h"
#include "platform/win_errors.h"

const char* const kServiceName = "Velmo";
const char* const kServiceDisplayName = "Velmo Test Agent";

namespace {

std::mutex& statusMutex() {
    static auto* m = new std::mutex;
    return *m;
}
SERVICE_STATUS serviceStatus;
SERVICE_STATUS_HANDLE statusHandle = 0;
// Grows with each pending report and is not reset: two start reports carry 1 and 2, a later stop
// pending carries 3. Running and stopped report 0 instead.
unsigned long checkPointCounter = 1;

// Constructed at program start, so the install and remove runs see an
// application without a run event: the agent counts as shutting down there.
CApplication serviceApplicationObject;

}  // namespace

CApplication& serviceApplication() { return serviceApplicationObject; }

bool ReportStatusToSCMgr(unsigned long state, unsigned long exitCode, unsigned long waitHint) {
    std::lock_guard<std::mutex> lock(statusMutex());
    // While the start is pending no control is accepted, so stopAndWaitForProcessEnd has to repeat
    // its stop request until the state changes.
    serviceStatus.dwControlsAccepted = state == SERVICE_START_PENDING ? 0ul : static_cast<unsigned long>(SERVICE_ACCEPT_STOP);
    serviceStatus.dwCurrentState = state;
    serviceStatus.dwWin32ExitCode = exitCode;
    serviceStatus.dwWaitHint = waitHint;
    if (state == SERVICE_RUNNING || state == SERVICE_STOPPED) {
        serviceStatus.dwCheckPoint = 0;
    } else {
        serviceStatus.dwCheckPoint = checkPointCounter++;
    }
    return SetServiceStatus(statusHandle, &serviceStatus);
}

void service_main(int, char**) {
    debugLog("service_main\n");
    statusHandle = RegisterServiceCtrlHandler(kServiceName, ServiceControlHandler);
    if (statusHandle == 0) return;
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus.dwServiceSpecificExitCode = 0;
    if (ReportStatusToSCMgr(SERVICE_START_PENDING, 0, 3000)) RunAsService();
    CApplication& application = serviceApplication();
    if (!application.StartFailed()) {
        ReportStatusToSCMgr(SERVICE_STOPPED, 0, 0);
        return;
    }
    // The manager keeps the reason, so that -start can tell it.
    SetServiceExitText(statusHandle, application.failureReason);
    // Keeps a failed start from being reported with code 0: a failureCode of 98 is passed on as
    // 98, while 0 becomes ERROR_SERVICE_SPECIFIC_ERROR. The text is stored before the stopped
    // state is reported, as waitForServiceRunning reads it once it sees that state.
    const unsigned long exitCode = application.failureCode != 0 ? application.failureCode
                                                                : static_cast<unsigned long>(ERROR_SERVICE_SPECIFIC_ERROR);
    ReportStatusToSCMgr(SERVICE_STOPPED, exitCode, 0);
}

void RunAsService() {
    if (!ReportStatusToSCMgr(SERVICE_START_PENDING, 0, 3000)) {
        debugLog("ReportStatusToSCMgr failed\n\n");
        return;
    }
    CApplication& application = serviceApplication();
    if (!application.Init()) {
        debugLog("Applciation object init failed\n\n");
        return;
    }
    printf("Application requested to run as a service\n");
    if (!application.Run()) {
        debugLog("Application object run failed\n");
        return;
    }
    // Running is reported once every port is open; a start that fails
    // ends here, and the service reports stopped with the reason.
    if (!application.WaitUntilServing()) return;
    // A stop signalled meanwhile has reported stop pending already.
    if (WaitForSingleObject(application.runEvent, 0) == WAIT_OBJECT_0) return;
    if (!ReportStatusToSCMgr(SERVICE_RUNNING, 0, 0)) {
        debugLog("ReportStatusToSCMgr failed\n");
        // The agent is already serving here, so it has to be told to end before this function
        // gives up.
        SetEvent(application.runEvent);
        return;
    }
    printf("Application is running\n");
    WaitForSingleObject(application.runEvent, INFINITE);
}

void ServiceControlHandler(unsigned long control) {
    if (control == SERVICE_CONTROL_STOP) {
        // Reported before StopApplication, which may block for up to ten minutes (600000 ms).
        ReportStatusToSCMgr(SERVICE_STOP_PENDING, 0, 0);
        StopApplication();
        return;
    }
    unsigned long state;
    {
        // The lock ends with this block because ReportStatusToSCMgr takes the same mutex, which is
        // not recursive; holding it across the call would deadlock.
        std::lock_guard<std::mutex> lock(statusMutex());
        state = serviceStatus.dwCurrentState;
    }
    ReportStatusToSCMgr(state, 0, 0);
}

void StopApplication() {
    CApplication& application = serviceApplication();
    printf("Telling application to close down...\n");
    SetEvent(application.runEvent);
    printf("Waiting application to close down...\n");
    WaitForSingleObject(application.doneEvent, 600000);
    printf("Shutdown complete\n");
}
