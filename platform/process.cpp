/*
 * Starts child processes, watches, signals and reaps them, and looks up any process through /proc.
 * A child passes from spawnProcess, which puts its pid on a shared, locked record, to waitChild,
 * which reaps it and takes it off again; in between, readPipe drains its output and childHasEnded
 * checks on it without reaping. Processes that need not be children are named by pid and start
 * time together, so signalProcess and waitForProcessEnd check both before they trust a pid that
 * may have been reused.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "platform/deadline.h"
#include "platform/threads.h"
#include "platform/win_errors.h"

extern char** environ;

namespace {

// No destructor closes the ends: spawnProcess hands three of them to the caller and closes the
// others itself. O_CLOEXEC keeps them out of a child that another thread starts meanwhile.
struct Pipe {
    int fd[2] = {-1, -1};
    bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
    void close() {
        for (int& f : fd) {
            if (f >= 0) ::close(f);
            f = -1;
        }
    }
};

std::set<pid_t>& startedChildren() {
    static auto* children = new std::set<pid_t>;
    return *children;
}

// Takes the lock itself, so the caller must not hold it.
void forgetStartedChild(pid_t pid) {
    std::lock_guard<std::mutex> lock(startedChildrenLock());
    startedChildren().erase(pid);
}

// The result points into texts, which must outlive it unchanged; the closing null ends the list
// for posix_spawn.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (const std::string& t : texts) result.push_back(const_cast<char*>(t.c_str()));
    result.push_back(nullptr);
    return result;
}

}  // namespace

bool spawnProcess(const SpawnOptions& options, ChildProcess& child) {
    child = ChildProcess();
    if (options.argv.empty()) {
        child.error = EINVAL;
        return failWith(ERROR_INVALID_PARAMETER);
    }
    Pipe in, out, err;
    if (options.pipes && !(in.open() && out.open() && err.open())) {
        int saved = errno;
        in.close(), out.close(), err.close();
        child.error = errno = saved;
        return failWithErrno();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipes) {
        posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // The actions run in the order they were added: the standard streams are already in place when
    // everything from 3 up is closed. The program is started after the change of folder, so a
    // relative path to it counts from workingDir.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());

    // The child starts with no blocked signals and default handlers, whatever
    // this process has set up for its own threads.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv = pointers(options.argv);
    std::vector<char*> envp = pointers(options.env);
    const char* program = options.program.empty() ? argv[0] : options.program.c_str();
    pid_t pid = -1;
    int rc;
    {
        std::lock_guard<std::mutex> lock(startedChildrenLock());
        rc = posix_spawn(&pid, program, &actions, &attr, argv.data(), envp.data());
        if (rc == 0) startedChildren().insert(pid);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error instead of setting errno, so rc is copied there for
    // failWithErrno.
    if (rc != 0) {
        in.close(), out.close(), err.close();
        child.error = errno = rc;
        return failWithErrno();
    }
    child.pid = pid;
    // The child's ends are closed here: a write end of its output kept open in this process would
    // stop readPipe from ever returning kPipeEnded.
    if (options.pipes) {
        ::close(in.fd[0]);
        ::close(out.fd[1]);
        ::close(err.fd[1]);
        child.stdinFd = in.fd[1];
        child.stdoutFd = out.fd[0];
        child.stderrFd = err.fd[0];
    }
    return true;
}

std::string findProgram(const std::string& name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return name;
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        // With PATH "/opt::/bin" and the name "ls", the candidates are "/opt/ls", "./ls" and
        // "/bin/ls", in that order.
        size_t colon = folders.find(':', from);
        std::string folder = folders.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        // An empty entry names the current folder, as the shells read it.
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string::npos) return "";
        from = colon + 1;
    }
}

// Fields 3 (state), 4 (parent) and 22 (start time) of /proc/<pid>/stat; the
// name in field 2 may hold blanks and parentheses, so parsing starts after the last ')'.
bool readProcessStat(pid_t pid, ProcessStat& stat) {
    if (pid <= 0) return false;
    char path[32];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    // The line is short (its name is at most 16 bytes) and read often: no heap.
    char line[1024];
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t size;
    do {
        size = read(fd, line, sizeof line - 1);
    } while (size < 0 && errno == EINTR);
    close(fd);
    if (size <= 0) return false;
    line[size] = '\0';
    const char* p = strrchr(line, ')');
    if (!p) return false;
    // For "7 (a b) S 1 ..." the blank after the ")" starts field 3, so q[1] is 'S'; the next blank
    // starts field 4, where atol reads 1. A line that ends before field 22 returns false, though
    // state and parent may be set by then.
    int field = 2;
    for (const char* q = p + 1; *q; ++q) {
        if (*q != ' ') continue;
        ++field;
        if (field == 3) stat.state = q[1];
        if (field == 4) stat.parent = static_cast<pid_t>(atol(q + 1));
        if (field == 22) return sscanf(q + 1, "%llu", &stat.startTime) == 1;
    }
    return false;
}

unsigned long long processStartTime(pid_t pid) {
    ProcessStat stat;
    return readProcessStat(pid, stat) ? stat.startTime : 0;
}

bool processIsAlive(pid_t pid, unsigned long long startTime) {
    ProcessStat stat;
    if (!readProcessStat(pid, stat)) return false;
    // A zombie keeps its entry in /proc until it is reaped, so being listed there is not enough.
    if (stat.state == 'Z' || stat.state == 'X') return false;
    return startTime == 0 || stat.startTime == startTime;
}

void signalProcess(pid_t pid, unsigned long long startTime, int signal) {
    // A descriptor of the process holds on to it: once its start time is
    // checked, the signal cannot reach another process that took the pid.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0) {
        // Only a system without pidfd_open gets the plain kill; after another error, such as a pid
        // that is gone, nothing is sent.
        if (errno == ENOSYS && processStartTime(pid) == startTime) kill(pid, signal);
        return;
    }
    if (processStartTime(pid) == startTime) syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0);
    close(process);
}

bool waitForProcessEnd(pid_t pid, unsigned long long startTime, int timeoutMs) {
    // Its descriptor turns readable when it ends; where the system has none
    // to give, the process is looked up every few milliseconds.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    const Deadline deadline(timeoutMs);
    // Checked after the open: the pid may have been given to another process meanwhile.
    while (processIsAlive(pid, startTime)) {
        if (deadline.passed()) {
            if (fd >= 0) close(fd);
            return false;
        }
        if (fd >= 0) {
            pollfd ended{fd, POLLIN, 0};
            poll(&ended, 1, deadline.remainingMs());
        } else {
            Sleep(static_cast<unsigned long>(deadline.remainingMs(10)));
        }
    }
    if (fd >= 0) close(fd);
    return true;
}

bool waitChild(pid_t pid, int& exitCode, int timeoutMs) {
    const Deadline deadline(timeoutMs);
    for (;;) {
        int status = 0;
        // Without a limit waitpid itself blocks; with one it returns 0 at once while the child
        // runs, and the loop looks again every 10 ms. After a timeout the child stays on record,
        // so the call can be repeated.
        pid_t rc = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (rc == pid) {
            forgetStartedChild(pid);
            // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137, as shells report
            // it.
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }
        if (rc < 0 && errno != EINTR) return false;
        if (timeoutMs >= 0 && deadline.passed()) return false;
        if (rc == 0) Sleep(10);
    }
}

bool childHasEnded(pid_t pid) {
    siginfo_t info{};
    if (pid <= 0) return true;
    // With WNOHANG, success can also mean that nothing has ended yet; si_pid then stays 0. ECHILD,
    // for a child already reaped or never ours, counts as ended.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

// A hang-up wakes poll as well, and read then gives the remaining bytes or 0, which is kPipeEnded.
// size must be above 0, since an empty read would look like that end.
int readPipe(int fd, char* buffer, size_t size, int timeoutMs) {
    pollfd ready{fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&ready, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return kPipeTimedOut;
    if (rc < 0) return kPipeFailed;
    ssize_t count;
    do {
        count = read(fd, buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) return kPipeFailed;
    return static_cast<int>(count);
}

void closeDescriptor(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The returned pointer is used, not the buffer: the GNU strerror_r may return a fixed text and
// leave the buffer untouched.
std::string errnoText(int error) {
    char text[256];
    return strerror_r(error, text, sizeof text);
}

std::mutex& startedChildrenLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

bool isStartedChild(pid_t pid) { return startedChildren().count(pid) != 0; }

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.push_back(*e);
    return env;
}
