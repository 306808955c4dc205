#include "platform/state_root.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/paths.h"
#include "platform/win_errors.h"

std::string stateRoot() {
    const char* root = getenv("VELMOAGENT_ROOT");
    if (root && *root) return root;
    if (geteuid() == 0) return "/var/lib/velmoagent";
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/velmoagent";
}

bool makePrivateDirs(const std::string& path) {
    if (path.empty()) return failWith(ERROR_PATH_NOT_FOUND);
    if (isDirectory(path)) return true;
    size_t slash = path.find_last_of(kPathSeparator, path.size() - 2);
    if (slash != std::string::npos && slash > 0 && !makePrivateDirs(path.substr(0, slash))) return false;
    // Made meanwhile by someone else is fine; a file of that name is not.
    if (mkdir(path.c_str(), 0700) != 0 && !(errno == EEXIST && isDirectory(path))) return failWithErrno();
    return true;
}

bool writeFileAtomic(const std::string& path, const std::string& bytes) {
    static std::atomic<unsigned> counter{0};
    std::string temp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return failWithErrno();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = errno;
            close(fd);
            unlink(temp.c_str());
            errno = err;
            return failWithErrno();
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        unlink(temp.c_str());
        errno = err;
        return failWithErrno();
    }
    return true;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failWithErrno();
    bytes.clear();
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            close(fd);
            errno = err;
            return failWithErrno();
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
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
