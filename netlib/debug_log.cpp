/*
 * Prints formatted messages on standard output and appends them to a log file that is opened and
 * closed again for each message. The variadic writers hand their arguments to one internal write,
 * which holds the mutex across both outputs. The file's path is computed at the first open and
 * kept from then on.
 */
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

// Formats and writes to standard output and, unless consoleOnly, to the file.
void write(const char* fmt, va_list args, bool consoleOnly = false) {
    if (!fmt) return;
    // Formatted before the lock is taken, so other writers wait only for the output itself.
    const std::string text = formatLogText(fmt, args);
    std::lock_guard<std::mutex> lock(state().mutex);
    fputs(text.c_str(), stdout);
    fflush(stdout);
    if (consoleOnly) return;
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
    // No lock is taken here: std::mutex is not recursive, so a second lock by write or
    // clearLogFile, which already hold it, would hang.
    std::string& path = state().path;
    bool computedNow = false;
    if (path.empty()) {
        std::string folder = programFolder();
        // The path stays empty, so the next call tries again.
        if (folder.empty()) return nullptr;
        path = joinPath(joinPath(folder, "htdocs"), "log.txt");
        computedNow = true;
    }
    // "e" closes the file on exec, so a program started meanwhile does not inherit it.
    FILE* f = fopen(path.c_str(), truncate ? "we" : "ae");
    // The heading goes only into the file opened by the call that computed the path; a later
    // truncation does not bring it back.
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
    va_list args;
    va_start(args, fmt);
    write(fmt, args);
    va_end(args);
}

void debugLog(const char* fmt, ...) {
    if (logDisabled) return;
    va_list args;
    va_start(args, fmt);
    write(fmt, args);
    va_end(args);
}

void writeConsole(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    write(fmt, args, true);
    va_end(args);
}

void writeLogTime() { writeLog("%s\n", currentGmtText().c_str()); }

void debugLogTime() {
    if (!logDisabled) writeLogTime();
}

void trace(const char* file, int line) {
    // The on/off check is debugLog's; a null file prints as an empty name.
    debugLog("File :%s, line: %d\n", baseName(file ? file : "").c_str(), line);
}
