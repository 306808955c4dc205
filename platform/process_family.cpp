#include "platform/process_family.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/deadline.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace {

constexpr int kEndPollMs = 10;
constexpr int kEndEveryMs = 2000;
// How long an orphan that shows neither arguments nor environment is taken
// for one in the middle of starting a new program (the system shows both
// once they are in place) before it counts as an orphan without a marker.
constexpr auto kStartingProgramTime = std::chrono::milliseconds(500);

using Clock = std::chrono::steady_clock;

// The families and the time of the last look are guarded by the lock of the
// record of started children: a look tells orphans from those children.
std::mutex& registryLock() { return startedChildrenLock(); }

std::vector<ProcessFamily*>& families() {
    static auto* all = new std::vector<ProcessFamily*>;
    return *all;
}

Clock::time_point lastLook;

// Orphans first seen showing nothing, by pid and start time, with when.
std::map<std::pair<pid_t, unsigned long long>, Clock::time_point>& blankSince() {
    static auto* seen = new std::map<std::pair<pid_t, unsigned long long>, Clock::time_point>;
    return *seen;
}

struct Process {
    pid_t pid;
    ProcessStat stat;
    bool alive() const { return stat.state != 'Z' && stat.state != 'X'; }
};

std::vector<Process> everyProcess() {
    std::vector<Process> all;
    DIR* folder = opendir("/proc");
    if (!folder) return all;
    while (const dirent* entry = readdir(folder)) {
        char* end;
        const long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        Process process{static_cast<pid_t>(pid), {}};
        if (readProcessStat(process.pid, process.stat)) all.push_back(process);
    }
    closedir(folder);
    return all;
}

}  // namespace

// One look at the system's processes, under the registry's lock: members that
// ended leave their families, new descendants and orphans join, and the
// orphans that ended are reaped.
struct FamilyLook {
    static void run() {
        lastLook = Clock::now();
        const std::vector<Process> all = everyProcess();
        std::map<pid_t, const Process*> current;
        for (const Process& process : all) current[process.pid] = &process;
        for (auto blank = blankSince().begin(); blank != blankSince().end();) {
            blank = current.count(blank->first.first) ? std::next(blank) : blankSince().erase(blank);
        }

        std::map<pid_t, std::vector<ProcessFamily*>> owners;
        for (ProcessFamily* family : families()) {
            auto& members = family->alive;
            members.erase(std::remove_if(members.begin(), members.end(),
                                         [&](const ProcessFamily::Member& member) {
                                             auto found = current.find(member.pid);
                                             return found == current.end() || !found->second->alive() ||
                                                    found->second->stat.startTime != member.startTime;
                                         }),
                          members.end());
            for (const auto& member : members) owners[member.pid].push_back(family);
        }

        const pid_t self = getpid();
        for (const Process& process : all) {
            if (process.stat.parent != self || owners.count(process.pid) || isStartedChild(process.pid)) continue;
            if (!process.alive()) {
                waitpid(process.pid, nullptr, WNOHANG);
                continue;
            }
            if (families().empty()) continue;
            ProcessFamily* marked = markedFamily(process.pid);
            if (!marked && startingProgram(process)) continue;  // the next look decides
            for (ProcessFamily* family : families()) {
                if (!marked || family == marked) join(*family, process, owners);
            }
        }

        // Children of members, then their children, and so on down the tree.
        for (bool grew = true; grew;) {
            grew = false;
            for (const Process& process : all) {
                auto parent = owners.find(process.stat.parent);
                if (!process.alive() || owners.count(process.pid) || parent == owners.end()) continue;
                for (ProcessFamily* family : parent->second) join(*family, process, owners);
                grew = true;
            }
        }
    }

    // Between the switch to a new program and its arguments and environment
    // being in place, a process shows neither, so its marker cannot be read.
    static bool startingProgram(const Process& process) {
        std::string arguments;
        readWholeFile("/proc/" + std::to_string(process.pid) + "/cmdline", arguments);
        const auto key = std::make_pair(process.pid, process.stat.startTime);
        if (!arguments.empty()) {
            blankSince().erase(key);
            return false;
        }
        const auto since = blankSince().emplace(key, Clock::now()).first->second;
        return Clock::now() - since < kStartingProgramTime;
    }

    // The family whose marker stands in the process's environment, or none.
    static ProcessFamily* markedFamily(pid_t pid) {
        std::string environment;
        if (!readWholeFile("/proc/" + std::to_string(pid) + "/environ", environment)) return nullptr;
        for (size_t from = 0; from < environment.size();) {
            size_t end = environment.find('\0', from);
            if (end == std::string::npos) end = environment.size();
            for (ProcessFamily* family : families()) {
                if (environment.compare(from, end - from, family->marker) == 0) return family;
            }
            from = end + 1;
        }
        return nullptr;
    }

    static void join(ProcessFamily& family, const Process& process,
                     std::map<pid_t, std::vector<ProcessFamily*>>& owners) {
        family.alive.push_back(ProcessFamily::Member{process.pid, process.stat.startTime});
        owners[process.pid].push_back(&family);
    }

    // Kills what collect finds after each look (under the lock) until it
    // finds nothing; false when something was left after timeoutMs.
    static bool endUntilNone(const std::function<std::vector<ProcessFamily::Member>()>& collect, int timeoutMs) {
        const Deadline deadline(timeoutMs);
        for (;;) {
            std::vector<ProcessFamily::Member> targets;
            {
                std::lock_guard<std::mutex> lock(registryLock());
                run();
                targets = collect();
            }
            if (targets.empty()) return true;
            for (const auto& target : targets) signalProcess(target.pid, target.startTime, SIGKILL);
            if (deadline.passed()) return false;
            Sleep(kEndPollMs);
        }
    }

    static void endEvery() {
        endUntilNone(
            [] {
                std::vector<ProcessFamily::Member> all;
                for (ProcessFamily* family : families()) {
                    all.insert(all.end(), family->alive.begin(), family->alive.end());
                }
                return all;
            },
            kEndEveryMs);
    }
};

bool becomeSubreaper() { return prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

ProcessFamily::ProcessFamily(pid_t child, const std::string& familyMarker) : marker(familyMarker) {
    std::lock_guard<std::mutex> lock(registryLock());
    alive.push_back(Member{child, processStartTime(child)});
    families().push_back(this);
}

ProcessFamily::~ProcessFamily() {
    std::lock_guard<std::mutex> lock(registryLock());
    families().erase(std::remove(families().begin(), families().end(), this), families().end());
}

void ProcessFamily::follow() {
    std::lock_guard<std::mutex> lock(registryLock());
    if (Clock::now() - lastLook >= std::chrono::milliseconds(kLookMs)) FamilyLook::run();
}

bool ProcessFamily::endAll(int timeoutMs) {
    return FamilyLook::endUntilNone([this] { return alive; }, timeoutMs);
}

std::vector<pid_t> ProcessFamily::members() const {
    std::lock_guard<std::mutex> lock(registryLock());
    std::vector<pid_t> pids;
    for (const Member& member : alive) pids.push_back(member.pid);
    return pids;
}

void endEveryFamily() { FamilyLook::endEvery(); }
