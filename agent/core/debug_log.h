#pragma once
// The debug log: log.txt in the web root, each line also printed on standard
// output. The gated writers (debugLog, trace) write only once console mode has
// switched logging on; the ungated writers (writeLog) always write.
#include <stdio.h>

#include <string>

FILE* openLogFile(bool truncate);
void clearLogFile();
void resetLog();
void enableLogging(bool on);
bool isLoggingEnabled();
// The log file's path ("" until first computed).
std::string logFilePath();

void writeLog(const char* text);
void writeLog(const std::string& text);
void writeLog(const char* format, int value);
void writeLog(const char* format, const char* text);
void writeLog(const char* format, const char* text1, const char* text2);
void writeLogTime();

void debugLog(const char* text);
void debugLog(const std::string& text);
void debugLog(const char* format, int value);
void debugLog(const char* format, const char* text);
void debugLog(const char* format, const char* text1, const char* text2);
void debugLogTime();

void trace(const char* file, int line);
#define TRACE() trace(__FILE__, __LINE__)

// The current time in UTC as "%a, %d %b %Y %H:%M:%S GMT".
std::string httpTimeText(long long secondsSince1970);
std::string currentGmtText();
