/*
 * Runs a network test on its own thread and turns every refusal or error it handles into a final
 * sentence on the shared result. Run first needs a responding remote agent from checkRemoteAgent,
 * which otherwise leaves its reason in refusal. It then marks the result as started and hands over
 * to runTest. Exceptions from there are recorded in the output and logged before the result is set
 * to done. After a normal return the state stays as runTest left it.
 */
#include "agent/results/test_thread.h"

#include <time.h>

#include <stdexcept>

#include "agent/core/performance_agent.h"
#include "agent/results/remote_agent.h"
#include "agent/results/test_result.h"
#include "agent/web/html_entities.h"
#include "netlib/agent_log.h"
#include "netlib/socket_exception.h"
#include "platform/paths.h"
#include "platform/threads.h"

namespace {

// Counts a network test as in progress for as long as its body runs, on every way out.
class InProgress {
public:
    InProgress() {
        if (PerformanceAgent* agent = PerformanceAgent::getInstance()) ++agent->numTestsInProgress;
    }
    // Runs during stack unwinding too, so an exception leaving Run still lowers the count.
    ~InProgress() {
        if (PerformanceAgent* agent = PerformanceAgent::getInstance()) --agent->numTestsInProgress;
    }
};

// A test that cannot go on ends here, so pages and programs stop polling it.
void endTest(TestResult& result, const std::string& reason) {
    // The reason is stored before the state changes, so whoever sees TestDone already finds the
    // final text.
    result.setFinalResults(reason);
    result.setState(TestDone);
}

// Why the remote agent cannot be used, as HTML; host is given as it is to be shown.
std::string unusableAgent(Reach reach, const std::string& host) {
    switch (reach) {
        case Reach::NameNotFound:
            return "<p><b>Sorry, could not find " + host + "</b></p>";
        case Reach::NoAnswer:
            return "<p><b>Sorry, " + host + " did not answer. " + kCheckPowerAndFirewall + "</b></p>";
        default:
            return "<p><b>Sorry, we can contact " + host +
                   " but either the port number is wrong or it does not have the software installed.</b></p>";
    }
}

// The caller passes its own line, since __LINE__ in here would give the same number for every
// call.
void logLocation(int line) {
    agentLog().write("(TestThread::Run() ", baseName(__FILE__), " at line ", line, "\n");
}

}  // namespace

TestThread::TestThread(std::shared_ptr<TestResult> testResult, int timeLimitSeconds, const std::string& threadName)
    : Thread(threadName), timeLimit(timeLimitSeconds), result(std::move(testResult)) {
    // Counted at construction, so a thread that is created but not started is included.
    if (PerformanceAgent* agent = PerformanceAgent::getInstance()) ++agent->numTestsRun;
}

PerformanceTestThread::PerformanceTestThread(std::shared_ptr<TestResult> testResult, const std::string& host,
                                             int remoteControlPort, int dscpValue, int interval, int limit,
                                             const std::string& threadName)
    : TestThread(std::move(testResult), limit, threadName), remoteHost(host), dscp(dscpValue), reportInterval(interval) {
    // The base constructor has moved testResult away, so from here on only the member result may
    // be used.
    result->setRemoteName(remoteHost);
    result->setRemotePort(remoteControlPort);
}

std::shared_ptr<RemoteAgent> PerformanceTestThread::checkRemoteAgent() {
    // An agent found once is reused without another lookup, until findMovedAgent replaces it.
    if (remoteAgent) return remoteAgent;
    std::shared_ptr<RemoteAgent> agent = RemoteAgent::locate(remoteHost, true);
    if (agent->isResponding()) return remoteAgent = agent;
    // The host goes in as given because appendOutput escapes text itself when the output is not
    // HTML. The copy kept in refusal is escaped here, as endTest passes it on unchanged.
    result->appendOutput(unusableAgent(agent->reach(), remoteHost) + "\n");
    refusal = unusableAgent(agent->reach(), htmlEscape(remoteHost));
    return nullptr;
}

// Looks the host up afresh after dropping the agent used so far. Only an agent that responds and
// differs from the old one replaces it; otherwise the result is null and remoteAgent keeps its old
// value.
std::shared_ptr<RemoteAgent> PerformanceTestThread::findMovedAgent() {
    if (!remoteAgent) return nullptr;
    RemoteAgent::forget(remoteAgent);
    std::shared_ptr<RemoteAgent> found = RemoteAgent::locate(remoteHost, false);
    if (!found->isResponding() || found->sameAs(*remoteAgent)) return nullptr;
    return remoteAgent = found;
}

void PerformanceTestThread::Run() {
    // Declared before the agent check, so the time spent looking for the remote side counts as in
    // progress as well.
    InProgress inProgress;
    if (!checkRemoteAgent()) {
        endTest(*result, refusal);
        return;
    }
    try {
        time_t start = time(nullptr);
        result->setStartTime(start);
        result->setState(TestStarted);
        result->setTimeLimit(timeLimit);
        runTest();
    } catch (const SocketException& e) {
        // The temporary string from baseName lives until the call ends, which is long enough
        // because the text is copied into the output.
        result->recordSocketException(e, baseName(__FILE__).c_str(), __LINE__);
        e.print();
        logLocation(__LINE__);
        endTest(*result, "<p>The test ended on a network error: " + htmlEscape(e.getMessage()) + " (error " +
                             std::to_string(e.getErrorCode()) + ").</p>");
    } catch (const std::runtime_error& e) {
        result->recordRuntimeException(e, baseName(__FILE__).c_str(), __LINE__);
        agentLog().write("std::runtime_error: ", e.what(), "\n");
        logLocation(__LINE__);
        endTest(*result, "<p>The test ended on an unexpected error: " + htmlEscape(e.what()) + "</p>");
    } catch (...) {
        // This must come first: an exception it passes on leaves Run at once, without being
        // recorded as a test error or setting the result to done.
        rethrowIfForcedStop();
        result->recordUnknownException(baseName(__FILE__).c_str(), __LINE__);
        agentLog().write("Unknown exception.  (TestThread::Run() ", baseName(__FILE__), " at line ", __LINE__, "\n");
        endTest(*result, "<p>The test ended on an unexpected error.</p>");
    }
}
