#pragma once
// A child process and every process descended from it, ended together.
//
// A descendant may leave the child's session and process group (setsid) or
// lose its parent (a double fork). With this process as the subreaper of its
// descendants, such an orphan becomes a child of this process instead of
// init's, and a family takes it in: by its parent while the chain of parents
// stands, else by the family's marker in its environment, else (no marker)
// every family following at that moment takes it, so that it outlives none of
// them. The orphans that end are reaped here; the children that spawnProcess
// started are left to their starters.
#include <sys/types.h>

#include <string>
#include <vector>

// Makes this process the reaper of its orphaned descendants; false where the
// system has no such thing (orphans then go to init and are out of reach).
bool becomeSubreaper();

class ProcessFamily {
public:
    // child: started by spawnProcess, and reaped by its starter after
    // endAll. marker: an environment entry ("NAME=value") that only this
    // family's processes are given.
    ProcessFamily(pid_t child, const std::string& marker);
    ~ProcessFamily();
    ProcessFamily(const ProcessFamily&) = delete;
    ProcessFamily& operator=(const ProcessFamily&) = delete;

    // Takes in the members born since the last look at the system's
    // processes; one look serves every family, at most one a kLookMs.
    void follow();
    // Kills every member (the child too) and looks again until none is
    // alive; false when some still were after timeoutMs.
    bool endAll(int timeoutMs = 2000);
    // The members alive at the last look.
    std::vector<pid_t> members() const;

    static constexpr int kLookMs = 100;

private:
    struct Member {
        pid_t pid;
        unsigned long long startTime;
    };
    friend struct FamilyLook;

    const std::string marker;
    std::vector<Member> alive;
};

// Ends the members of every family there is (at shutdown).
void endEveryFamily();
