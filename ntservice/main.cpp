// Entry of velmoagent: the first argument chooses the mode.
#include <stdio.h>
#include <strings.h>

#include "netlib/debug_log.h"
#include "ntservice/agent_assembly.h"
#include "ntservice/service_host.h"
#include "platform/console.h"
#include "platform/service_manager.h"
#include "platform/startup.h"

namespace {

void printHelp() {
    const char* name = "velmoagent.exe";
    printf("%s - the Velmo network test agent service\n\n", kServiceName);
    printf("  %s -install   to install the service\n", name);
    printf("  %s -remove    to remove the service\n", name);
    printf("  %s -start     to start the service\n", name);
    printf("  %s -stop      to stop the service\n", name);
    printf("  %s -console   to run as a console app for debugging\n", name);
    printf("  %s -?         this help\n", name);
}

// Keeps the main thread as key reader until 'q' arrives, using an application object of its own
// rather than serviceApplication(). The exit code is 0 after a failed Init or Run as well as after
// a normal end; only a false WaitUntilServing gives kStartFailedExitCode.
int runConsole() {
    // Before any thread exists, so that every thread leaves the stop signals to the key reader.
    prepareConsoleKeys();
    CApplication* application = new CApplication;
    if (!application->Init() || !application->Run()) {
        delete application;
        return 0;
    }
    printf("Application requested to run as a console app\n");
    enableLogging(true);
    // The agent has said why it cannot start; it is ending already.
    if (!application->WaitUntilServing()) {
        // A failed start has set the run event already, so only the done event is awaited before
        // the object is deleted. The limit of 360000000 ms is 100 hours.
        WaitForSingleObject(application->doneEvent, 360000000);
        delete application;
        return kStartFailedExitCode;
    }
    printf("Press 'q' (lower case) to close application\n\n");
    while (readConsoleKey() != 'q') printf("\n\nUnknown key pressed\n");
    SetEvent(application->runEvent);
    WaitForSingleObject(application->doneEvent, 360000000);
    delete application;
    return 0;
}

// A dispatcher failure is only logged; the exit code depends on StartFailed alone.
int runDispatcher() {
    debugLog("\nStartServiceCtrlDispatcher being called.\n\n");
    debugLog("This may take several seconds.  Please wait.\n\n");
    static const SERVICE_TABLE_ENTRY table[] = {{kServiceName, service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcher(table)) debugLog("StartServiceCtrlDispatcher failed.\n");
    return serviceApplication().StartFailed() ? kStartFailedExitCode : 0;
}

bool is(const char* word, const char* option) { return strcasecmp(word, option) == 0; }

}  // namespace

int main(int argc, char** argv) {
    preparePlatform();
    assembleAgent();
    // Line buffering brings each line out as it ends, even when stdout is a pipe or file and would
    // otherwise be fully buffered.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    resetLog();
    debugLog("Starting\n");

    // A service that could not start ends -install and -start with an exit
    // code of 1, after the sentence that says why.
    int exitCode = 0;
    // Steps over a leading '-' or '/', so "/start" gives "start". Without an argument or prefix,
    // option stays null and, like an unknown word, leads to runDispatcher.
    const char* option = argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/') ? argv[1] + 1 : nullptr;
    if (option && is(option, "install")) {
        debugLogTime();
        debugLog("-install\n\n");
        // Removal comes first so that an installed service is asked to stop and its entry deleted
        // before a new one is created. Where none is installed, the failed open is logged and the
        // installation goes on.
        RemoveAgentService();
        InstallAgentService();
        if (!StartAgentService()) exitCode = kStartFailedExitCode;
    } else if (option && is(option, "start")) {
        debugLogTime();
        debugLog("-start\n\n");
        if (!StartAgentService()) exitCode = kStartFailedExitCode;
    } else if (option && is(option, "stop")) {
        debugLogTime();
        debugLog("-stop\n\n");
        StopAgentService();
    } else if (option && is(option, "remove")) {
        debugLogTime();
        debugLog("-remove\n\n");
        RemoveAgentService();
    } else if (option && is(option, "console")) {
        debugLogTime();
        debugLog("-console\n\n");
        exitCode = runConsole();
    } else if (option && (is(option, "?") || is(option, "help") || is(option, "h"))) {
        printHelp();
    } else {
        exitCode = runDispatcher();
    }
    return exitCode;
}
