#pragma once
// The id of a process that has ended: what a writer killed in the middle of
// its work leaves in the names of its files.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// -1 when no process could be made.
inline pid_t endedProcessId() {
    pid_t child = fork();
    if (child == 0) _exit(0);
    if (child < 0 || waitpid(child, nullptr, 0) != child) return -1;
    return child;
}
