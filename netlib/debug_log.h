#pragma once
// The debug log: log.txt in the web root, each line also printed on standard
// output. The gated writers (debugLog, trace) write only once console mode has
// switched logging on; the ungated writer (writeLog) always writes.
#include <stdio.h>

#include <string>

FILE* openLogFile(bool truncate);
void clearLogFile();
void resetLog();
void enableLogging(bool on);
bool isLoggingEnabled();
// The log file's path ("" until first computed).
std::string logFilePath();

// printf-style; no line end is added, so a line ends with "\n" in the format.
// Text from outside goes in through "%s", never as the format: every value
// converted has its control bytes written as \xNN (log_text.h), so only the
// format's own line ends are line ends.
void writeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same on standard output alone, in every mode (a child's output, as it comes).
void writeConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The current time in UTC, as a line.
void writeLogTime();
void debugLogTime();

void trace(const char* file, int line);
#define TRACE() trace(__FILE__, __LINE__)
