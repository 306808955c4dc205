#pragma once
// Child processes: started in a new session, never through a shell, with
// their own environment and no inherited descriptor but the three standard ones.
#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path
    std::vector<std::string> env;   // the whole environment, "NAME=value" each
    std::string workingDir;         // empty: the current folder
    bool pipes = false;             // true: pipes for the standard streams; false: /dev/null
    std::string program;            // the file to run; empty: argv[0]
};

struct ChildProcess {
    pid_t pid = -1;
    int stdinFd = -1;   // write end, when pipes were asked for
    int stdoutFd = -1;  // read end
    int stderrFd = -1;  // read end
    int error = 0;      // errno of a start that failed
};

// The child is on the record of started children (below) until waitChild reaps it.
bool spawnProcess(const SpawnOptions& options, ChildProcess& child);
// The file that a command's first word names: a name holding a "/" as it
// stands, else the first executable regular file of that name in a folder of
// this process's PATH; "" when there is none.
std::string findProgram(const std::string& name);

// What the system tells of one process.
struct ProcessStat {
    char state = '?';  // 'Z': ended, not yet reaped
    pid_t parent = 0;
    unsigned long long startTime = 0;  // clock ticks since boot
};
bool readProcessStat(pid_t pid, ProcessStat& stat);
// The process's start time in clock ticks since boot (0 when it is gone);
// with the pid it names one process even after its pid is reused.
unsigned long long processStartTime(pid_t pid);
// Alive: exists, not a zombie, and started at startTime (0: any start time).
bool processIsAlive(pid_t pid, unsigned long long startTime = 0);
// Signals the process only while the pid still names the one that started at startTime.
void signalProcess(pid_t pid, unsigned long long startTime, int signal);
// Waits at most timeoutMs for the process (any, not only a child of ours) to
// end; true once it has, or when it was gone already.
bool waitForProcessEnd(pid_t pid, unsigned long long startTime, int timeoutMs);
// Waits for a child of ours to end: true with its exit code, false after timeoutMs (< 0: no limit).
bool waitChild(pid_t pid, int& exitCode, int timeoutMs = -1);
// True once a child of ours has ended. It is not reaped: until waitChild its
// pid, and so the number of its process group, cannot be given to another process.
bool childHasEnded(pid_t pid);

// Pipe ends of a child's standard streams.
constexpr int kPipeEnded = 0;
constexpr int kPipeFailed = -1;
constexpr int kPipeTimedOut = -2;
// Reads what the pipe holds, waiting at most timeoutMs for it: the byte
// count, or kPipeEnded once every write end is closed, kPipeFailed, kPipeTimedOut.
int readPipe(int fd, char* buffer, size_t size, int timeoutMs);
// Closes fd when it is open and marks it closed.
void closeDescriptor(int& fd);
// The system's text for an errno value.
std::string errnoText(int error);

std::vector<std::string> currentEnvironment();

// The record of started children: spawnProcess's, whose starters wait for
// them, so that whoever reaps orphans leaves them alone. The lock is held
// across a start, so a child is on record before anyone can see it.
std::mutex& startedChildrenLock();
bool isStartedChild(pid_t pid);  // under the lock
