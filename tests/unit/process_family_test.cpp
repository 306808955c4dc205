// A child and its descendants: orphans are taken in by the family whose
// marker they carry, ended with it and reaped, while the children that
// spawnProcess started are left to their starters.
#include "platform/process_family.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "shared/wait_until.h"

namespace {

pid_t start(const std::string& script, const std::vector<std::string>& env) {
    SpawnOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.env = env;
    ChildProcess child;
    return spawnProcess(options, child) ? child.pid : -1;
}

std::string commandOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// The member whose command line is command, or -1.
pid_t memberRunning(const ProcessFamily& family, const std::string& command) {
    for (pid_t pid : family.members()) {
        if (commandOf(pid) == command) return pid;
    }
    return -1;
}

// Waits until condition holds, the families following their members between looks.
bool followUntil(const std::vector<ProcessFamily*>& families, const std::function<bool()>& condition) {
    return waitUntil(
        [&] {
            if (condition()) return true;
            for (ProcessFamily* family : families) family->follow();
            return false;
        },
        10000, 20);
}

// Ended children of this process that nobody has reaped.
int zombieChildren() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        ProcessStat stat;
        const pid_t pid = atoi(entry.path().filename().c_str());
        if (readProcessStat(pid, stat) && stat.parent == getpid() && stat.state == 'Z') ++count;
    }
    return count;
}

}  // namespace

TEST(ProcessFamily, OrphansJoinTheFamilyTheirMarkerNamesAndEndWithIt) {
    ASSERT_TRUE(becomeSubreaper());
    const pid_t quiet = start("exec sleep 300", {"RUN=a"});
    const pid_t parent = start("(sleep 301 &); (env -i /bin/sleep 302 &); exec sleep 303", {"RUN=b", "PATH=/usr/bin:/bin"});
    ASSERT_GT(quiet, 0);
    ASSERT_GT(parent, 0);
    {
        ProcessFamily a(quiet, "RUN=a");
        ProcessFamily b(parent, "RUN=b");
        ASSERT_TRUE(followUntil({&a, &b}, [&] {
            return memberRunning(b, "sleep 301 ") > 0 && memberRunning(b, "/bin/sleep 302 ") > 0 &&
                   memberRunning(b, "sleep 303 ") > 0;
        }));
        // The orphan with the marker of b is b's alone.
        const pid_t marked = memberRunning(b, "sleep 301 ");
        EXPECT_EQ(memberRunning(a, "sleep 301 "), -1);

        EXPECT_TRUE(b.endAll());
        EXPECT_EQ(kill(marked, 0), -1);  // ended and reaped
        EXPECT_TRUE(a.endAll());
    }
    // The started children were left to their starter, which reaps them now.
    int exitCode = 0;
    EXPECT_TRUE(waitChild(quiet, exitCode, 10000));
    EXPECT_EQ(exitCode, 128 + SIGKILL);
    EXPECT_TRUE(waitChild(parent, exitCode, 10000));
    EXPECT_EQ(zombieChildren(), 0);
}

TEST(ProcessFamily, OrphansThatEndAreReapedAndStartedChildrenAreNot) {
    ASSERT_TRUE(becomeSubreaper());
    const pid_t started = start("exit 5", {});
    const pid_t runner = start("(sleep 0.3 &); exec sleep 300", {"RUN=c", "PATH=/usr/bin:/bin"});
    ASSERT_GT(started, 0);
    ASSERT_GT(runner, 0);
    {
        ProcessFamily c(runner, "RUN=c");
        pid_t orphan = -1;
        ASSERT_TRUE(followUntil({&c}, [&] { return (orphan = memberRunning(c, "sleep 0.3 ")) > 0; }));
        // Once it has ended, a look reaps it.
        ASSERT_TRUE(followUntil({&c}, [&] { return kill(orphan, 0) != 0; }));
        EXPECT_TRUE(c.endAll());
    }
    int exitCode = 0;
    EXPECT_TRUE(waitChild(started, exitCode, 10000));
    EXPECT_EQ(exitCode, 5);
    EXPECT_TRUE(waitChild(runner, exitCode, 10000));
    EXPECT_EQ(zombieChildren(), 0);
}
