// An agent with nothing to do sleeps: its threads wait for a connection, a
// datagram, a key or the shutdown, and no timer wakes them.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "shared/proc_stat.h"
#include "support/sandbox.h"

namespace {

// Context switches of all the process's threads together, voluntary and
// involuntary: a thread that sleeps has none, however busy the machine is,
// and each time it wakes it has one more. -1 when the process is gone.
long long contextSwitches(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder) return -1;
    long long total = 0;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(tasks + "/" + entry->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            const size_t colon = line.find(':');
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                total += std::stoll(line.substr(colon + 1));
            }
        }
    }
    closedir(folder);
    return total;
}

// True when no thread of the process runs or waits to run.
bool allThreadsSleep(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder) return false;
    bool asleep = true;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        if (statFieldsAfterName(tasks + "/" + entry->d_name + "/stat").rfind('R', 0) == 0) asleep = false;
    }
    closedir(folder);
    return asleep;
}

TEST(IdleAgent, WakesAtMostOnceASecondInAllItsThreads) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer's own thread in the agent wakes ten times a second";
#endif
    Sandbox sandbox;
    auto agent = sandbox.startAgent();
    // Once it has served a page, all it starts runs; the worker that served
    // it is done when no thread has woken for a while and none is left
    // waiting for a processor (a busy machine may keep one waiting).
    ASSERT_EQ(httpGet(sandbox.ports.control, "/").status, 200);
    long long before = contextSwitches(agent->pid());
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long long now = contextSwitches(agent->pid());
        if (now == before && allThreadsSleep(agent->pid())) break;
        before = now;
    }
    // Wake-ups can only be counted over time: a window in which nothing talks to the agent.
    const int seconds = 10;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = contextSwitches(agent->pid());
    ASSERT_GE(before, 0);
    ASSERT_GE(after, 0) << "the agent ended";
    EXPECT_LE(after - before, seconds) << "wake-ups in " << seconds << " s";
    agent->send("q");
    ASSERT_TRUE(agent->waitForExit(15000));
    EXPECT_NE(agent->out().find("All threads shut down gracefully.\n"), std::string::npos) << agent->out();
}

}  // namespace
