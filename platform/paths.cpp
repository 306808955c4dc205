/*
 * Joins and splits slash-separated paths as plain text, and asks the system for the running
 * program's own path.
 */
#include "platform/paths.h"

#include <limits.h>
#include <unistd.h>

const char* const kPathSeparatorText = "/";

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (a.back() == kPathSeparator) return a + b;
    return a + kPathSeparator + b;
}

std::string baseName(const std::string& path) {
    size_t slash = path.rfind(kPathSeparator);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string programPath() {
    char path[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) return "";
    // readlink adds no terminator, so the buffer keeps one byte more than readlink may fill.
    path[n] = '\0';
    return path;
}

std::string programFolder() {
    std::string path = programPath();
    size_t slash = path.rfind(kPathSeparator);
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}
