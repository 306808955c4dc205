#pragma once
// Running the agent as a service, and installing, removing, starting and
// stopping that service through the service manager.
#include <stddef.h>

#include "ntservice/application.h"

extern const char* const kServiceName;
extern const char* const kServiceDisplayName;

// The application object of the service path (constructed at program start).
CApplication& serviceApplication();

bool ReportStatusToSCMgr(unsigned long state, unsigned long exitCode, unsigned long waitHint);
void service_main(int argc, char** argv);
void ServiceControlHandler(unsigned long control);
void RunAsService();
void StopApplication();

bool InstallAgentService();
void RemoveAgentService();
bool StartAgentService();
void StopAgentService();

// "<system text> (0x<code>)" for the last error, or "" when it does not fit.
char* FormatLastError(char* buffer, size_t size);
void LogServiceError(const char* step);
