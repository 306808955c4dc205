/*
 * Picks the directory for the agent's state, from an override, the user or the home directory, and
 * creates directory paths open to their owner only.
 */
#include "platform/state_root.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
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
    // Starting two from the end skips a trailing separator: "/a/b/" yields the parent "/a", which
    // is made first. The recursion stops below the root.
    size_t slash = path.find_last_of(kPathSeparator, path.size() - 2);
    if (slash != std::string::npos && slash > 0 && !makePrivateDirs(path.substr(0, slash))) return false;
    // Made meanwhile by someone else is fine; a file of that name is not.
    if (mkdir(path.c_str(), 0700) != 0 && !(errno == EEXIST && isDirectory(path))) return failWithErrno();
    return true;
}
