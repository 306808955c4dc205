/*
 * Keeps services as folders of small text files and serves both sides: callers that create, start,
 * control and query services, and the service process itself. StartService records a token, spawns
 * the program with the same token in its environment, then records the pid and start time. In the
 * child, StartServiceCtrlDispatcher matches the two tokens, runs the service main on a new thread
 * and takes signals as controls. Status reports go to a file, which queries read and correct when
 * the process is gone. Creating, starting and deleting happen under DatabaseLock.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/state_root.h"
#include "platform/threads.h"
#include "platform/win_errors.h"

// A handle holds a name and no lock or open file. It can outlive the service's folder, which is
// why calls that need the entry look for the folder again and fail with
// ERROR_SERVICE_DOES_NOT_EXIST.
struct ServiceHandleData {
    bool isManager;
    std::string name;
};

namespace {

const char* const kTokenVariable = "VELMOAGENT_SERVICE_TOKEN";

std::string databaseFolder() { return joinPath(stateRoot(), "services"); }

std::string entryFile(const std::string& name, const char* file) {
    return joinPath(serviceFolder(name.c_str()), file);
}

// Serialises database changes between processes.
class DatabaseLock {
public:
    DatabaseLock() {
        makePrivateDirs(databaseFolder());
        // Each object opens the file for itself, and flock belongs to the open file, so threads of
        // one process exclude each other as well. For the same reason a thread that already holds
        // the lock must not take it again: it would wait for itself. O_CLOEXEC keeps a spawned
        // program from inheriting the descriptor and with it the lock.
        fd_ = open(joinPath(databaseFolder(), ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~DatabaseLock() {
        if (fd_ >= 0) close(fd_);
    }

private:
    int fd_;
};

using Fields = std::map<std::string, std::string>;

Fields readFields(const std::string& path) {
    Fields fields;
    std::string text;
    if (!readWholeFile(path, text)) return fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Only the first '=' separates, so a value may contain more of them: "binaryPath=/a x=1"
        // gives "/a x=1". Lines without one are skipped, and a file that cannot be read gives an
        // empty map.
        size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

bool writeFields(const std::string& path, const Fields& fields) {
    std::string text;
    for (const auto& [key, value] : fields) text += key + "=" + value + "\n";
    return replaceFile(path, text, kPrivateFileMode);
}

// A field that is missing or does not begin with a number counts as 0, which for a pid means that
// no process is on record.
unsigned long number(const Fields& fields, const char* key) {
    auto it = fields.find(key);
    return it == fields.end() ? 0 : strtoul(it->second.c_str(), nullptr, 10);
}

// The pid alone does not identify a process, since the system reuses pids; the start time tells
// the recorded process from a later one with the same number. The pid is 0 while StartService has
// written only the token.
struct ProcessRecord {
    pid_t pid = 0;
    unsigned long long startTime = 0;
    std::string token;
};

ProcessRecord readProcess(const std::string& name) {
    Fields f = readFields(entryFile(name, "process"));
    ProcessRecord r;
    r.pid = static_cast<pid_t>(number(f, "pid"));
    r.startTime = strtoull(f["startTime"].c_str(), nullptr, 10);
    r.token = f["token"];
    return r;
}

bool serviceProcessAlive(const std::string& name) {
    ProcessRecord r = readProcess(name);
    return r.pid > 0 && processIsAlive(r.pid, r.startTime);
}

SERVICE_STATUS readStatus(const std::string& name) {
    Fields f = readFields(entryFile(name, "status"));
    SERVICE_STATUS s;
    s.dwServiceType = number(f, "serviceType");
    s.dwCurrentState = number(f, "state");
    s.dwControlsAccepted = number(f, "controlsAccepted");
    s.dwWin32ExitCode = number(f, "exitCode");
    s.dwServiceSpecificExitCode = number(f, "serviceSpecificExitCode");
    s.dwCheckPoint = number(f, "checkPoint");
    s.dwWaitHint = number(f, "waitHint");
    // The file holds the last report, which a killed process cannot correct. A service that last
    // reported SERVICE_RUNNING and then died is therefore read as stopped, accepting nothing,
    // while its exit codes stay as last reported. The file itself is not changed.
    if (!serviceProcessAlive(name)) {
        s.dwCurrentState = SERVICE_STOPPED;
        s.dwControlsAccepted = 0;
        s.dwCheckPoint = 0;
        s.dwWaitHint = 0;
    }
    return s;
}

bool writeStatus(const std::string& name, const SERVICE_STATUS& s) {
    Fields f;
    f["serviceType"] = std::to_string(s.dwServiceType);
    f["state"] = std::to_string(s.dwCurrentState);
    f["controlsAccepted"] = std::to_string(s.dwControlsAccepted);
    f["exitCode"] = std::to_string(s.dwWin32ExitCode);
    f["serviceSpecificExitCode"] = std::to_string(s.dwServiceSpecificExitCode);
    f["checkPoint"] = std::to_string(s.dwCheckPoint);
    f["waitHint"] = std::to_string(s.dwWaitHint);
    return writeFields(entryFile(name, "status"), f);
}

// Every report of the current run, one line each, for administrators.
void appendHistory(const std::string& name, const SERVICE_STATUS& s) {
    // Opened for appending and closed on exec. A history that cannot be opened is passed over, so
    // that the status report itself still goes through.
    FILE* f = fopen(entryFile(name, "status.history").c_str(), "ae");
    if (!f) return;
    fprintf(f, "state=%lu checkPoint=%lu waitHint=%lu controlsAccepted=%lu exitCode=%lu\n", s.dwCurrentState,
            s.dwCheckPoint, s.dwWaitHint, s.dwControlsAccepted, s.dwWin32ExitCode);
    fclose(f);
}

bool markedForDeletion(const std::string& name) { return pathExists(entryFile(name, "deleted")); }

// A service marked for deletion disappears once its process is gone.
void collectDeleted(const std::string& name) {
    // Callers hold DatabaseLock. Nothing does this in the background: the folder stays until the
    // next create, open or wait for that name comes by.
    if (markedForDeletion(name) && !serviceProcessAlive(name)) removeTree(serviceFolder(name.c_str()));
}

bool validName(const char* name) {
    // The name becomes a folder beside the database's ".lock" file. Refusing a leading dot rules
    // out that name as well as "." and "..", and the slash check below keeps the entry directly
    // inside the database folder.
    if (!name || !*name || name[0] == '.') return false;
    for (const char* p = name; *p; ++p) {
        if (*p == '/' || *p == '\\') return false;
    }
    return true;
}

std::string randomToken() {
    unsigned char bytes[16] = {};
    if (!randomBytes(bytes, sizeof bytes)) bytes[0] ^= 1;
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites. The last one, at
    // i = 15, puts its terminator in hex[32], the final place of the 33.
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    return hex;
}

// The command is stored as given; a quoted program path names the program alone.
std::string programFromCommand(const std::string& command) {
    if (!command.empty() && command[0] == '"') {
        // For "/a b" -x, quotes included, the closing quote is at index 5, so the 4 characters
        // from index 1 give /a b. Without a closing quote everything after the first one is the
        // program.
        size_t end = command.find('"', 1);
        return command.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    }
    // "/a -x" gives "/a", and a command without a space is taken whole. Anything after the program
    // is dropped here; the arguments of a start come from StartService's caller.
    return command.substr(0, command.find(' '));
}

SC_HANDLE newHandle(bool manager, const std::string& name) { return new ServiceHandleData{manager, name}; }

bool isService(SC_HANDLE h) { return h && !h->isManager; }

}  // namespace

std::string serviceFolder(const char* name) { return joinPath(databaseFolder(), name ? name : ""); }

SC_HANDLE OpenSCManager(unsigned long) {
    if (!makePrivateDirs(databaseFolder())) return nullptr;
    return newHandle(true, "");
}

SC_HANDLE CreateService(SC_HANDLE manager, const char* name, const char* displayName, unsigned long,
                        unsigned long serviceType, unsigned long startType, unsigned long errorControl,
                        const char* binaryPathName) {
    // The comma sets the last error first and then yields the null that is returned.
    if (!manager || !manager->isManager) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
    if (!validName(name) || !binaryPathName) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
    DatabaseLock lock;
    // Done before the folder is looked for, so that a name whose deleted service has since ended
    // can be used again at once.
    collectDeleted(name);
    std::string folder = serviceFolder(name);
    if (isDirectory(folder)) {
        SetLastError(markedForDeletion(name) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    if (!makePrivateDirs(folder)) return nullptr;
    Fields config;
    config["displayName"] = displayName ? displayName : name;
    config["binaryPath"] = binaryPathName;
    config["serviceType"] = std::to_string(serviceType);
    config["startType"] = std::to_string(startType);
    config["errorControl"] = std::to_string(errorControl);
    config["account"] = "LocalSystem";
    SERVICE_STATUS stopped;
    stopped.dwServiceType = serviceType;
    stopped.dwCurrentState = SERVICE_STOPPED;
    if (!writeFields(joinPath(folder, "config"), config) || !writeStatus(name, stopped)) {
        // The error is saved because removing the folder may change it. The half-made entry has to
        // go, or the next attempt would find the name taken.
        unsigned long err = GetLastError();
        removeTree(folder);
        SetLastError(err);
        return nullptr;
    }
    return newHandle(false, name);
}

SC_HANDLE OpenService(SC_HANDLE manager, const char* name, unsigned long) {
    if (!manager || !manager->isManager) return SetLastError(ERROR_INVALID_HANDLE), nullptr;
    if (!validName(name)) return SetLastError(ERROR_SERVICE_DOES_NOT_EXIST), nullptr;
    // Opening needs the lock too, since collectDeleted may remove the folder.
    DatabaseLock lock;
    collectDeleted(name);
    if (!isDirectory(serviceFolder(name))) return SetLastError(ERROR_SERVICE_DOES_NOT_EXIST), nullptr;
    return newHandle(false, name);
}

bool DeleteService(SC_HANDLE service) {
    if (!isService(service)) return failWith(ERROR_INVALID_HANDLE);
    DatabaseLock lock;
    if (!isDirectory(serviceFolder(service->name.c_str()))) return failWith(ERROR_SERVICE_DOES_NOT_EXIST);
    if (markedForDeletion(service->name)) return failWith(ERROR_SERVICE_MARKED_FOR_DELETE);
    // A live process still keeps its status and control files in the folder, so only a marker is
    // left now and collectDeleted removes the folder later. From here on, starting or deleting the
    // service again is refused.
    if (serviceProcessAlive(service->name)) return replaceFile(entryFile(service->name, "deleted"), "", kPrivateFileMode);
    return removeTree(serviceFolder(service->name.c_str()));
}

bool StartService(SC_HANDLE service, int argc, const char** argv) {
    if (!isService(service)) return failWith(ERROR_INVALID_HANDLE);
    // Held until the function returns, so two callers cannot both find the service stopped and
    // start it twice. Success means that the process was spawned and recorded, not that the
    // service is running: its state stays SERVICE_START_PENDING until it reports another.
    DatabaseLock lock;
    const std::string& name = service->name;
    if (!isDirectory(serviceFolder(name.c_str()))) return failWith(ERROR_SERVICE_DOES_NOT_EXIST);
    if (markedForDeletion(name)) return failWith(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (serviceProcessAlive(name)) {
        // A service that reported stopped may still be finishing its exit;
        // its successor would find its ports taken, so let it go first.
        if (readFields(entryFile(name, "status"))["state"] != std::to_string(SERVICE_STOPPED)) {
            return failWith(ERROR_SERVICE_ALREADY_RUNNING);
        }
        // At most 300 waits of 50 ms, about 15 seconds, during which other holders-to-be of the
        // database lock wait as well.
        for (int i = 0; i < 300 && serviceProcessAlive(name); ++i) Sleep(50);
        if (serviceProcessAlive(name)) return failWith(ERROR_SERVICE_ALREADY_RUNNING);
    }

    Fields config = readFields(entryFile(name, "config"));
    SpawnOptions options;
    options.argv.push_back(programFromCommand(config["binaryPath"]));
    for (int i = 0; i < argc; ++i) options.argv.push_back(argv[i]);
    std::string token = randomToken();
    for (const std::string& e : currentEnvironment()) {
        // A token this process was itself given is left out; with two entries of the same name the
        // child's getenv could find the old one. The comparison includes the '=', so a variable
        // whose name merely begins the same way is kept.
        if (e.compare(0, strlen(kTokenVariable) + 1, std::string(kTokenVariable) + "=") != 0) options.env.push_back(e);
    }
    options.env.push_back(std::string(kTokenVariable) + "=" + token);
    options.workingDir = "/";

    // The token is on record before the process can look for it.
    Fields record;
    record["token"] = token;
    SERVICE_STATUS pending;
    pending.dwServiceType = number(config, "serviceType");
    pending.dwCurrentState = SERVICE_START_PENDING;
    pending.dwWaitHint = 2000;
    // Both files are written before the spawn. The record without a pid replaces that of the
    // previous run, and the pending status cannot overwrite a report that the new process has
    // already made.
    if (!writeFields(entryFile(name, "process"), record) || !writeStatus(name, pending)) return false;
    // The previous run's history and exit text must go before the spawn too, as the new process
    // writes to the same files.
    removeTree(entryFile(name, "status.history"));
    removeTree(entryFile(name, "exitText"));
    removeAbandonedTemporaryFiles(serviceFolder(name.c_str()));
    ChildProcess child;
    if (!spawnProcess(options, child)) return false;
    record["pid"] = std::to_string(child.pid);
    record["startTime"] = std::to_string(processStartTime(child.pid));
    // The token is written again with the pid, because the child may read the record before or
    // after this replacement.
    return writeFields(entryFile(name, "process"), record);
}

bool ControlService(SC_HANDLE service, unsigned long control, SERVICE_STATUS* status) {
    if (!isService(service)) return failWith(ERROR_INVALID_HANDLE);
    const std::string& name = service->name;
    if (!isDirectory(serviceFolder(name.c_str()))) return failWith(ERROR_SERVICE_DOES_NOT_EXIST);
    // Read once, so that the pid checked for life here is the same one that is signalled below.
    ProcessRecord process = readProcess(name);
    if (process.pid <= 0 || !processIsAlive(process.pid, process.startTime)) return failWith(ERROR_SERVICE_NOT_ACTIVE);
    SERVICE_STATUS current = readStatus(name);
    // The caller gets the state from before the control, even when the control is then refused.
    if (status) *status = current;
    if (control == SERVICE_CONTROL_STOP) {
        // Only a stop is checked against the accepted controls; other codes are passed on whatever
        // the service has said it accepts.
        if (!(current.dwControlsAccepted & SERVICE_ACCEPT_STOP)) return failWith(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
        if (kill(process.pid, SIGTERM) != 0) return failWithErrno();
        return true;
    }
    // The signal carries no code, so the file must be complete before the signal is sent: the
    // dispatcher reads it on SIGUSR1.
    if (!replaceFile(entryFile(name, "control"), std::to_string(control), kPrivateFileMode)) return false;
    if (kill(process.pid, SIGUSR1) != 0) return failWithErrno();
    return true;
}

bool QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    if (!isService(service) || !status) return failWith(ERROR_INVALID_HANDLE);
    if (!isDirectory(serviceFolder(service->name.c_str()))) return failWith(ERROR_SERVICE_DOES_NOT_EXIST);
    *status = readStatus(service->name);
    return true;
}

bool QueryServiceStatusEx(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
    // The derived pointer passes as a SERVICE_STATUS, so this call fills the common part and only
    // the process id is left to add.
    if (!status || !QueryServiceStatus(service, status)) return false;
    ProcessRecord process = readProcess(service->name);
    const bool alive = process.pid > 0 && processIsAlive(process.pid, process.startTime);
    status->dwProcessId = alive ? static_cast<unsigned long>(process.pid) : 0;
    return true;
}

bool WaitForServiceProcessEnd(SC_HANDLE service, int timeoutMs) {
    if (!isService(service)) return failWith(ERROR_INVALID_HANDLE);
    ProcessRecord process = readProcess(service->name);
    // The wait runs without the database lock, which is taken only for the clean-up, so other
    // callers are not held up for timeoutMs. A service with no pid on record counts as ended.
    if (process.pid <= 0 || waitForProcessEnd(process.pid, process.startTime, timeoutMs)) {
        DatabaseLock lock;
        collectDeleted(service->name);
        return true;
    }
    return failWith(ERROR_SERVICE_REQUEST_TIMEOUT);
}

std::string QueryServiceExitText(SC_HANDLE service) {
    std::string text;
    if (isService(service)) readWholeFile(entryFile(service->name, "exitText"), text);
    return text;
}

bool CloseServiceHandle(SC_HANDLE handle) {
    if (!handle) return failWith(ERROR_INVALID_HANDLE);
    delete handle;
    return true;
}

// ---- service side ----

namespace {

std::mutex serviceMutex;  // serialises status reports and the handler table
// Empty until the dispatcher has matched its token; the service-side calls take that as no
// dispatch and fail. Guarded by serviceMutex.
std::string dispatchedName;
HandlerFunction controlHandler = nullptr;
// This flag and the next are set on other threads and read by the dispatch loop without the mutex,
// hence atomic.
std::atomic<bool> reportedStopped{false};
std::atomic<bool> serviceMainEnded{false};

// Ends the dispatcher's wait for controls when there is more to see than a
// control: the handler registered (a stop may wait for it), the stop
// reported, the service main ended.
constexpr int kDispatcherWake = SIGUSR2;
std::atomic<bool> dispatching{false};
// Written before dispatching is set, so whoever sees that flag true finds a valid thread here.
pthread_t dispatcherThread;

void wakeDispatcher() {
    // The dispatcher keeps this signal blocked, so one sent while it is not waiting stays pending
    // and ends its next wait instead of being lost.
    if (dispatching) pthread_kill(dispatcherThread, kDispatcherWake);
}

}  // namespace

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* name, HandlerFunction handler) {
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (dispatchedName.empty() || !name || dispatchedName != name || !handler) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return 0;
    }
    controlHandler = handler;
    wakeDispatcher();
    // A process dispatches one service, so the handle is a constant: 1 when registered, 0 on
    // failure. The other service-side calls accept only 1.
    return 1;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (handle != 1 || dispatchedName.empty() || !status) return failWith(ERROR_INVALID_HANDLE);
    // The history first: whoever reads the new state finds its line there.
    appendHistory(dispatchedName, *status);
    if (!writeStatus(dispatchedName, *status)) return false;
    // The flag follows the written status, because it lets the dispatcher return and the process
    // may then exit. If the write fails, the dispatcher keeps waiting for a later report or for
    // the service main to end.
    if (status->dwCurrentState == SERVICE_STOPPED) {
        reportedStopped = true;
        wakeDispatcher();
    }
    return true;
}

bool SetServiceExitText(SERVICE_STATUS_HANDLE handle, const std::string& text) {
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (handle != 1 || dispatchedName.empty()) return failWith(ERROR_INVALID_HANDLE);
    return replaceFile(entryFile(dispatchedName, "exitText"), text, kPrivateFileMode);
}

bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
    if (!table || !table->lpServiceName || !table->lpServiceProc) return failWith(ERROR_INVALID_PARAMETER);
    const char* token = getenv(kTokenVariable);
    std::string name = table->lpServiceName;
    // Only the table's first entry is used. A process started by hand has no token, and one left
    // from an earlier run no longer matches the record, so both are turned away.
    if (!token || !*token || !validName(name.c_str()) || readProcess(name).token != token) {
        return failWith(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    }
    // Removed so that programs started by the service do not inherit the token.
    unsetenv(kTokenVariable);

    // Controls arrive as signals; they are taken here, on the dispatcher's
    // thread, so every thread started from now on must keep them blocked.
    sigset_t controls;
    sigemptyset(&controls);
    sigaddset(&controls, SIGTERM);
    sigaddset(&controls, SIGUSR1);
    sigaddset(&controls, SIGINT);
    sigaddset(&controls, kDispatcherWake);
    // sigwaitinfo needs its signals blocked; unblocked, a SIGTERM would by default end the process
    // before any handler could act on it.
    pthread_sigmask(SIG_BLOCK, &controls, nullptr);
    dispatcherThread = pthread_self();
    dispatching = true;

    {
        std::lock_guard<std::mutex> lock(serviceMutex);
        // Set before the service thread starts, since the service main's first step may be to
        // register its handler under this name.
        dispatchedName = name;
    }
    ServiceMainFunction serviceMain = table->lpServiceProc;
    pthread_t serviceThread;
    // The lambda holds copies, so the thread does not depend on this function's locals. The name
    // is copied once more inside because argv needs writable characters.
    if (!startSystemThread([serviceMain, name] {
            std::string argument = name;
            char* argv[] = {argument.data(), nullptr};
            serviceMain(1, argv);
            serviceMainEnded = true;
            wakeDispatcher();
        }, serviceThread)) {
        return failWith(ERROR_SERVICE_NO_THREAD);
    }

    bool stopPending = false;
    // A service main that ends without reporting (its handler could not be
    // registered, say) also ends the dispatch.
    while (!reportedStopped && !serviceMainEnded) {
        int sig = sigwaitinfo(&controls, nullptr);
        // Stays 0 for a wake signal, an interrupted wait or an unreadable control file; such a
        // round only delivers a waiting stop and checks the loop's flags again.
        unsigned long control = 0;
        if (sig == SIGTERM || sig == SIGINT) {
            control = SERVICE_CONTROL_STOP;
        } else if (sig == SIGUSR1) {
            std::string text;
            if (readWholeFile(entryFile(name, "control"), text)) control = strtoul(text.c_str(), nullptr, 10);
        }
        if (control == SERVICE_CONTROL_STOP) stopPending = true;
        HandlerFunction handler;
        {
            std::lock_guard<std::mutex> lock(serviceMutex);
            // Copied under the mutex and called outside it: a handler that reports its status
            // takes the same mutex in SetServiceStatus and would otherwise block forever.
            handler = controlHandler;
        }
        // A stop that came before the handler was registered waits for it.
        if (handler && stopPending) {
            // Cleared before the call, so a later wake does not deliver the same stop twice.
            stopPending = false;
            handler(SERVICE_CONTROL_STOP);
        } else if (handler && control != 0) {
            // Controls other than a stop are not kept: one that arrives before the handler is
            // registered is dropped.
            handler(control);
        }
    }
    // The stop may be reported while the service main is still running, so its thread is waited
    // for before the caller goes on.
    joinThread(serviceThread, 5000);
    return true;
}
