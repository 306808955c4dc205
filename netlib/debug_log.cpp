#include "netlib/debug_log.h"

#include <stdarg.h>

#include <atomic>
#include <mutex>

#include "netlib/log_text.h"
#include "netlib/timestamp.h"
#include "platform/paths.h"

namespace {

std::atomic<bool> logDisabled{true};

// Kept for the whole process: threads may still log while it exits.
struct LogState {
    std::mutex mutex;  // one writer at a time: console line and file line together
    std::string path;  // guarded by mutex
};
LogState& state() {
    static auto* s = new LogState;
    return *s;
}

// Writes the already formatted text to standard output and to the file.
void write(const std::string& text) {
    std::lock_guard<std::mutex> lock(state().mutex);
    fputs(text.c_str(), stdout);
    fflush(stdout);
    if (FILE* f = openLogFile(false)) {
        fputs(text.c_str(), f);
        fclose(f);
    }
}

}  // namespace

std::string logFilePath() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().path;
}

// Callers hold the log's mutex.
FILE* openLogFile(bool truncate) {
    std::string& path = state().path;
    bool computedNow = false;
    if (path.empty()) {
        std::string folder = programFolder();
        if (folder.empty()) return nullptr;
        path = joinPath(joinPath(folder, "htdocs"), "log.txt");
        computedNow = true;
    }
    FILE* f = fopen(path.c_str(), truncate ? "we" : "ae");
    if (f && computedNow) fprintf(f, "Log file: %s\n", path.c_str());
    return f;
}

void clearLogFile() {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (FILE* f = openLogFile(true)) fclose(f);
}

void resetLog() { clearLogFile(); }

void enableLogging(bool on) {
    logDisabled = !on;
    if (on) clearLogFile();
}

bool isLoggingEnabled() { return !logDisabled; }

void writeLog(const char* fmt, ...) {
    if (!fmt) return;
    va_list args;
    va_start(args, fmt);
    std::string text = formatLogText(fmt, args);
    va_end(args);
    write(text);
}

void debugLog(const char* fmt, ...) {
    if (logDisabled || !fmt) return;
    va_list args;
    va_start(args, fmt);
    std::string text = formatLogText(fmt, args);
    va_end(args);
    write(text);
}

void writeConsole(const char* fmt, ...) {
    if (!fmt) return;
    va_list args;
    va_start(args, fmt);
    std::string text = formatLogText(fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(state().mutex);
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

void writeLogTime() { writeLog("%s\n", currentGmtText().c_str()); }

void debugLogTime() {
    if (!logDisabled) writeLogTime();
}

void trace(const char* file, int line) {
    debugLog("File :%s, line: %d\n", baseName(file ? file : "").c_str(), line);
}
