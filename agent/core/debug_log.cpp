/*
 * Formats log lines, prints them and appends them to a file that is opened and closed for each
 * write. The writeLog functions all end in write(), which holds one mutex across both outputs; the
 * debugLog functions test a flag first and then use writeLog. The file's path is worked out at the
 * first open that finds the program folder, and is kept from then on.
 */
#include "agent/core/debug_log.h"

#include <time.h>

#include <atomic>
#include <mutex>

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
    // Without a file the line has still reached standard output, and the caller is not told.
    if (FILE* f = openLogFile(false)) {
        fputs(text.c_str(), f);
        fclose(f);
    }
}

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    // The first pass only measures. "ab %d" with 7 gives 4, so 5 bytes are made to hold the
    // terminator, and the last resize drops it again.
    int n = snprintf(nullptr, 0, fmt, args...);
    if (n < 0) return "";
    std::string text(static_cast<size_t>(n) + 1, '\0');
    snprintf(text.data(), text.size(), fmt, args...);
    text.resize(static_cast<size_t>(n));
    return text;
}

// A null text becomes "", since neither std::string nor %s may be given null.
const char* safe(const char* text) { return text ? text : ""; }

}  // namespace

std::string httpTimeText(long long secondsSince1970) {
    time_t t = static_cast<time_t>(secondsSince1970);
    // gmtime_r fills the caller's own struct, so threads can format times at once.
    struct tm parts;
    gmtime_r(&t, &parts);
    char text[500];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

std::string currentGmtText() { return httpTimeText(static_cast<long long>(time(nullptr))); }

std::string logFilePath() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().path;
}

// Callers hold the log's mutex.
FILE* openLogFile(bool truncate) {
    // A reference, so the path worked out below is kept. Locking here would deadlock, as the
    // callers already hold this mutex, which is not recursive.
    std::string& path = state().path;
    bool computedNow = false;
    if (path.empty()) {
        std::string folder = programFolder();
        // The path stays empty, so the next call tries again.
        if (folder.empty()) return nullptr;
        path = joinPath(joinPath(folder, "htdocs"), "log.txt");
        computedNow = true;
    }
    // The "e" closes the file in programs started by exec, which would otherwise inherit it.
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
    // Switching on empties the file of earlier lines; switching off leaves it alone.
    if (on) clearLogFile();
}

bool isLoggingEnabled() { return !logDisabled; }

// Plain texts get a newline and are not read as a format, so a "%" prints as it stands. The
// formatted variants add no newline: their format must bring it.
void writeLog(const char* text) { write(std::string(safe(text)) + "\n"); }
void writeLog(const std::string& text) { write(text + "\n"); }
void writeLog(const char* fmt, int value) { write(format(safe(fmt), value)); }
void writeLog(const char* fmt, const char* text) { write(format(safe(fmt), safe(text))); }
void writeLog(const char* fmt, const char* text1, const char* text2) { write(format(safe(fmt), safe(text1), safe(text2))); }
void writeLogTime() { writeLog(currentGmtText().c_str()); }

void debugLog(const char* text) {
    if (!logDisabled) writeLog(text);
}
void debugLog(const std::string& text) {
    if (!logDisabled) writeLog(text);
}
void debugLog(const char* fmt, int value) {
    if (!logDisabled) writeLog(fmt, value);
}
void debugLog(const char* fmt, const char* text) {
    if (!logDisabled) writeLog(fmt, text);
}
void debugLog(const char* fmt, const char* text1, const char* text2) {
    if (!logDisabled) writeLog(fmt, text1, text2);
}
void debugLogTime() {
    if (!logDisabled) writeLogTime();
}

void trace(const char* file, int line) {
    // Leaves before the text is built, so a disabled trace costs one flag test.
    if (logDisabled) return;
    debugLog("File :" + std::string(baseName(safe(file))) + ", line: " + std::to_string(line));
}
