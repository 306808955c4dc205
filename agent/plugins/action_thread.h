#pragma once
// Runs one plug-in command as a child process in a session and process group
// of its own, with its own environment and pipes for its standard streams.
// Two readers copy its output into the test result; this thread watches the
// child, the time limit, cancel, shutdown and the readers, ends the child
// and every process descended from it (also those that left its session or
// lost their parent), and then the test (state 1004, after the final results).
#include <memory>
#include <string>
#include <vector>

#include "agent/results/test_thread.h"
#include "agent/web/peer_limit.h"

class Environment;
class OutputReader;

class ActionThread : public TestThread {
public:
    // arguments: the split command line (the first names the program);
    // commandLine: the same as one text, for messages.
    ActionThread(const std::vector<std::string>& arguments, const std::string& commandLine,
                 const std::string& pluginDir, const Environment& environment, std::shared_ptr<TestResult> result,
                 int timeLimitSeconds);
    ~ActionThread() override;
    void Run() override;
    // The run is counted among the agent's plug-in runs until this thread object goes.
    void holdRunSlot(PeerLimit::Slot slot) { runSlot = std::move(slot); }

private:
    class ChildFamily;
    void runChild();
    // Why the watch ended: the child ended, or the test has to stop it.
    const char* watchChild(ChildFamily& child, const OutputReader& output, const OutputReader& errors);
    void failStart(const std::string& reason);

    std::vector<std::string> arguments;
    std::string commandLine;
    std::string pluginDir;
    std::vector<std::string> environment;
    PeerLimit::Slot runSlot;
};
