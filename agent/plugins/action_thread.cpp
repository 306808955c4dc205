#include "agent/plugins/action_thread.h"

#include <errno.h>

#include "netlib/debug_log.h"
#include "agent/core/performance_agent.h"
#include "agent/plugins/environment.h"
#include "agent/plugins/output_reader.h"
#include "agent/results/test_result.h"
#include "agent/web/html_entities.h"
#include "platform/deadline.h"
#include "platform/process.h"
#include "platform/process_family.h"
#include "platform/threads.h"

namespace {

constexpr int kWatchPollMs = 50;
// How long the readers may take to reach the end of the pipes once the child
// has ended, before what is left of its family is ended too.
constexpr int kDrainMs = 1000;
constexpr int kReapMs = 5000;

const char* const kChildEnded = "child process exit";
const char* const kReaderFailed = "an output reader failed";
const char* const kWatchFailed = "the watch failed";

const char* const kUnexpectedEnd = "<p>The test ended on an unexpected error.</p>";
const char* const kOutputCut = "<br>Output beyond 1 MiB a stream was not kept.";

}  // namespace

// The child and every process descended from it. Ending it kills them all,
// before the child is reaped, so that the child's pid cannot have passed to
// another process meanwhile; it ends when this goes too, on every way out of
// the run.
class ActionThread::ChildFamily {
public:
    ChildFamily(const ChildProcess& process, const std::string& marker)
        : pid(process.pid), input(process.stdinFd), family(process.pid, marker) {}
    ~ChildFamily() {
        NoCancel noCancel;
        try {
            end();
        } catch (...) {
            debugLog("Unexpected exception in ActionThread::ShutdownAndCleanup()\n");
        }
    }
    ChildFamily(const ChildFamily&) = delete;
    ChildFamily& operator=(const ChildFamily&) = delete;

    bool hasEnded() const { return reaped || childHasEnded(pid); }
    // Takes in the descendants born since the last look.
    void follow() { family.follow(); }

    void end() {
        // Its standard input stays open until now: a command that waits for
        // input waits for the end of the test.
        closeDescriptor(input);
        if (reaped) return;
        if (!family.endAll()) debugLog("Some processes of the child's family could not be ended.\n");
        int exitCode = 0;
        reaped = waitChild(pid, exitCode, kReapMs);
        if (reaped) {
            debugLog("Child exit code %d\n", exitCode);
        } else {
            debugLog("The child process could not be reaped.\n");
        }
    }

private:
    pid_t pid;
    int input;
    bool reaped = false;
    ProcessFamily family;
};

ActionThread::ActionThread(const std::vector<std::string>& args, const std::string& line, const std::string& dir,
                           const Environment& env, std::shared_ptr<TestResult> testResult, int timeLimitSeconds)
    : TestThread(std::move(testResult), timeLimitSeconds, "ActionThread"),
      arguments(args),
      commandLine(line),
      pluginDir(dir),
      environment(env.getBlock()) {
    debugLog("ActionThread:ActionThread()\n");
    debugLog("Command=%s\nrootDir=%s\n", commandLine.c_str(), pluginDir.c_str());
    result->setState(TestStarted);
}

ActionThread::~ActionThread() { debugLog("ActionThread::~ActionThread()\n"); }

void ActionThread::Run() {
    debugLog("ActionThread::Run()\n");
    try {
        runChild();
    } catch (...) {
        rethrowIfForcedStop();
        debugLog("Unexpected exception in StartChildProcess!\n");
        result->setFinalResults(kUnexpectedEnd);
        result->setState(TestDone);
    }
}

void ActionThread::runChild() {
    debugLog("ActionThread::StartChildProcess()\n");
    SpawnOptions options;
    options.argv = arguments;
    options.env = environment;
    options.pipes = true;
    options.program = findProgram(arguments.empty() ? "" : arguments[0]);
    ChildProcess process;
    if (options.program.empty()) return failStart(errnoText(ENOENT));
    if (!spawnProcess(options, process)) return failStart(errnoText(process.error));
    debugLog("worked, do stdout,stderr threads\n");

    // Every process of the run is given its test id: the marker by which an
    // orphan of the run is known.
    ChildFamily child(process, "VELMO_TEST_ID=" + std::to_string(result->getId()));
    OutputReader output(process.stdoutFd, result, false);
    OutputReader errors(process.stderrFd, result, true);
    if (!output.start() || !errors.start()) return failStart("no thread could be made to read its output");
    // Running before the watch begins, so no later write can undo its end.
    result->setState(TestRunning);

    const char* reason = watchChild(child, output, errors);
    debugLog("%s\n", reason);
    debugLog("Broke loop in ActionThread::ProcessThread\n");
    if (reason == kChildEnded) {
        // Everything the child wrote reaches the result before the test is done.
        output.waitForEnd(kDrainMs);
        errors.waitForEnd(kDrainMs);
    }
    child.end();
    output.waitForEnd(kDrainMs);
    errors.waitForEnd(kDrainMs);
    output.stop();
    errors.stop();

    debugLog("this->getTestResult()->setState( TestDone )\n");
    const bool failed = reason == kWatchFailed || output.hasFailed() || errors.hasFailed();
    std::string finalResults = failed ? kUnexpectedEnd : result->getType() + " finished.";
    if (output.wasCut() || errors.wasCut()) finalResults += kOutputCut;
    result->setFinalResults(finalResults);
    result->setState(TestDone);
    debugLog("leaving StartChildProcess\n");
}

const char* ActionThread::watchChild(ChildFamily& child, const OutputReader& output, const OutputReader& errors) {
    try {
        const Deadline deadline(static_cast<long long>(timeLimit) * 1000);
        for (;;) {
            child.follow();
            // A child that has ended is never out of time.
            if (child.hasEnded()) return kChildEnded;
            if (output.hasFailed() || errors.hasFailed()) return kReaderFailed;
            if (PerformanceAgent::isShuttingDown()) return "shutdown requested";
            if (result->cancelled) return "cancel requested";
            if (result->getState() == TestDone) return "test is done";
            if (deadline.passed()) {
                result->setRanEntireTime(true);
                return "test ran out of time";
            }
            Sleep(kWatchPollMs);
        }
    } catch (...) {
        rethrowIfForcedStop();
        debugLog("Unexpected exception in ActionThread::ProcessThread\n");
        return kWatchFailed;
    }
}

void ActionThread::failStart(const std::string& reason) {
    debugLog("FAILED (m_hChildProcess == NULL)\n");
    const std::string line = "Unable to start " + commandLine + "\n" + reason + "\n";
    // The command line holds request values: into the page it goes escaped.
    result->appendOutput(result->stdoutHtml ? htmlEscape(line) : line);
    result->setFinalResults("Unable to start " + htmlEscape(commandLine) + ": " + htmlEscape(reason));
    result->setState(TestDone);
}
