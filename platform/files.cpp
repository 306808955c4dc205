#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/paths.h"
#include "platform/win_errors.h"

namespace {

// Ends a failed step: closes what it opened, keeps errno for the caller.
bool failClosing(int fd, const std::string& removeAfter = "") {
    int err = errno;
    if (fd >= 0) close(fd);
    if (!removeAfter.empty()) unlink(removeAfter.c_str());
    errno = err;
    return failWithErrno();
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void fillInfo(const struct stat& st, FileInfo& info) {
    info.exists = true;
    info.isRegularFile = S_ISREG(st.st_mode);
    info.isDirectory = S_ISDIR(st.st_mode);
    info.size = static_cast<long long>(st.st_size);
    info.modified = static_cast<long long>(st.st_mtime);
}

}  // namespace

bool pathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool fileInfo(const std::string& path, FileInfo& info) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return failWithErrno();
    fillInfo(st, info);
    return true;
}

bool listDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
    entries.clear();
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        entries.push_back({name, isDirectory(joinPath(path, name))});
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return true;
}

namespace {

// Leaves the file open.
bool readOpenFile(int fd, const FileInfo& info, std::string& bytes) {
    if (!info.isRegularFile) return failWith(ERROR_ACCESS_DENIED);
    // The size the file had when opened is read, without a last read to find
    // the end; files that tell no size (those of /proc) are read to their end.
    const bool sized = info.size > 0;
    bytes.assign(sized ? static_cast<size_t>(info.size) : 65536, '\0');
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (sized) break;
            bytes.resize(bytes.size() * 2);
        }
        ssize_t n = read(fd, &bytes[done], bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failWithErrno();
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return true;
}

// Non-blocking, so that a FIFO cannot hold the open.
int openForReading(const std::string& path, struct stat& st) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0) {
        failClosing(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& bytes) {
    struct stat st;
    int fd = openForReading(path, st);
    if (fd < 0) return failWithErrno();
    FileInfo info;
    fillInfo(st, info);
    const bool read = readOpenFile(fd, info, bytes);
    close(fd);
    return read;
}

namespace {

// An absolute path without ".", ".." or empty segments: when no link lies on
// it, it is its own real path.
bool isPlainAbsolutePath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    size_t start = 1;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const size_t length = i - start;
        if (length == 0 || (length == 1 && path[start] == '.') || (length == 2 && path.compare(start, 2, "..") == 0)) {
            return false;
        }
        start = i + 1;
    }
    return true;
}

// Opens a plain path only when no link lies anywhere on it; -1 otherwise
// (also where the system cannot say so), and errno tells why.
int openWithoutLinks(const std::string& path) {
    if (!isPlainAbsolutePath(path)) {
        errno = ELOOP;
        return -1;
    }
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

}  // namespace

OpenedFile::~OpenedFile() {
    if (fd >= 0) close(fd);
}

bool OpenedFile::open(const std::string& path) {
    if (fd >= 0) close(fd);
    opened = FileInfo();
    // The common case, a path without links, needs no look at what was opened.
    fd = openWithoutLinks(path);
    if (fd >= 0) {
        real = path;
    } else if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) {
        return failWithErrno();
    } else {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return failWithErrno();
        char link[PATH_MAX];
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        ssize_t n = readlink(self.c_str(), link, sizeof link - 1);
        real = n > 0 ? std::string(link, static_cast<size_t>(n)) : resolvedPath(path);
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        failClosing(fd);
        fd = -1;
        return false;
    }
    fillInfo(st, opened);
    return true;
}

bool OpenedFile::readAll(std::string& bytes) {
    if (fd < 0) return failWith(ERROR_INVALID_HANDLE);
    return readOpenFile(fd, opened, bytes);
}

bool lastErrorIsNotFound() {
    const unsigned long error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::string resolvedPath(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return "";
    std::string text = resolved;
    free(resolved);
    return text;
}

bool isInsideFolder(const std::string& path, const std::string& folder) {
    if (path.empty() || folder.empty()) return false;
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

namespace {

const char kTemporaryPrefix[] = ".tmp-";
constexpr long long kAbandonedAfterSeconds = 3600;

// ".tmp-<pid>-<n>-<name>" beside the file: a name of its own per writer, and
// the writer's process id for whoever finds it left behind.
std::string temporaryPathFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind(kPathSeparator);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Short enough for the system's limit on a name, whatever the file's own name.
    const std::string name = path.substr(nameStart, 128);
    return path.substr(0, nameStart) + kTemporaryPrefix + std::to_string(getpid()) + "-" +
           std::to_string(counter++) + "-" + name;
}

// The writer's process id from a temporary file's name; 0 for any other name.
pid_t temporaryFileWriter(const std::string& name) {
    const size_t prefixLength = sizeof kTemporaryPrefix - 1;
    if (name.compare(0, prefixLength, kTemporaryPrefix) != 0) return 0;
    char* end = nullptr;
    const long pid = strtol(name.c_str() + prefixLength, &end, 10);
    return pid > 0 && *end == '-' ? static_cast<pid_t>(pid) : 0;
}

bool writerIsGone(pid_t writer) { return writer != getpid() && kill(writer, 0) != 0 && errno == ESRCH; }

}  // namespace

void removeAbandonedTemporaryFiles(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    const long long now = static_cast<long long>(time(nullptr));
    while (dirent* entry = readdir(dir)) {
        const pid_t writer = temporaryFileWriter(entry->d_name);
        if (writer == 0) continue;
        const std::string path = joinPath(folder, entry->d_name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A process id is given again in time: age alone is enough then.
        if (writerIsGone(writer) || now - static_cast<long long>(st.st_mtime) > kAbandonedAfterSeconds) {
            unlink(path.c_str());
        }
    }
    closedir(dir);
}

bool replaceFile(const std::string& path, const std::string& bytes, mode_t newFileMode) {
    struct stat st;
    const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : newFileMode;
    const std::string temp = temporaryPathFor(path);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return failWithErrno();
    if (!writeAll(fd, bytes) || fchmod(fd, mode) != 0) return failClosing(fd, temp);
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) return failClosing(-1, temp);
    return true;
}

bool removeTree(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return failWithErrno();
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = opendir(path.c_str());
        if (!dir) return failWithErrno();
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            removeTree(joinPath(path, name));
        }
        closedir(dir);
        if (rmdir(path.c_str()) != 0) return failWithErrno();
        return true;
    }
    if (unlink(path.c_str()) != 0) return failWithErrno();
    return true;
}
