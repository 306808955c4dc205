#pragma once
// Child processes: started in a new session, never through a shell, with
// their own environment and no inherited descriptor but the three standard ones.
#include <sys/types.h>

#include <string>
#include <vector>

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // the whole environment, "NAME=value" each
    std::string workingDir;         // empty: the current folder
    bool pipes = false;             // true: pipes for the standard streams; false: /dev/null
};

struct ChildProcess {
    pid_t pid = -1;
    int stdinFd = -1;   // write end, when pipes were asked for
    int stdoutFd = -1;  // read end
    int stderrFd = -1;  // read end
};

bool spawnProcess(const SpawnOptions& options, ChildProcess& child);

// The process's start time in clock ticks since boot (0 when it is gone);
// with the pid it names one process even after its pid is reused.
unsigned long long processStartTime(pid_t pid);
// Alive: exists, not a zombie, and started at startTime (0: any start time).
bool processIsAlive(pid_t pid, unsigned long long startTime = 0);
// Signals the child's whole process group (it leads its own session).
void killProcessGroup(pid_t pid, int signal);
// Waits for a child of ours to end: true with its exit code, false after timeoutMs (< 0: no limit).
bool waitChild(pid_t pid, int& exitCode, int timeoutMs = -1);

std::vector<std::string> currentEnvironment();
