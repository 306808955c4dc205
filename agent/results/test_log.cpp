/*
 * Owns the single log of recent results. create publishes it through an atomic pointer, which
 * instance reads without a lock. newTestResult appends at the back and drops from the front under
 * the log's mutex, and findTestResult searches under the same mutex. Apart from a forced stop, a
 * failure in either is logged and not thrown, so callers have to check for null.
 */
#include "agent/results/test_log.h"


#include "agent/core/performance_agent.h"
#include "agent/results/test_result.h"
#include "netlib/agent_log.h"
#include "platform/threads.h"

namespace {

std::atomic<TestLog*> theLog{nullptr};

std::mutex& creationMutex() {
    // A function-local static is built on first use, so create can lock it even during another
    // source file's static initialisation.
    static std::mutex m;
    return m;
}

}  // namespace

void TestLog::create(int maxResults) {
    std::lock_guard<std::mutex> guard(creationMutex());
    if (!theLog) theLog = new TestLog(maxResults);
}

TestLog* TestLog::instance() { return theLog; }

void TestLog::destroy() {
    // The exchange gives the pointer to one caller only; a second destroy finds null and cannot
    // delete again.
    TestLog* log = theLog.exchange(nullptr);
    if (!log) return;
    // At exit nothing may wait: a thread stopped by force inside the log
    // could have left it locked, and then the log is left to the process's end.
    if (!log->mutex.try_lock()) return;
    log->mutex.unlock();
    delete log;
}

TestLog::TestLog(int limit) : maxResults(limit < 1 ? 1 : limit) {}

TestLog::~TestLog() {
    try {
        results.clear();
        resultCount = 0;
    } catch (...) {
        agentLog().write("Continuing after unexpected exception in ~TestLog()\n");
    }
}

std::shared_ptr<TestResult> TestLog::newTestResult() {
    std::shared_ptr<TestResult> result;
    try {
        std::lock_guard<std::mutex> guard(mutex);
        result = std::make_shared<TestResult>();
        results.push_back(result);
        if (static_cast<int>(results.size()) > maxResults) results.pop_front();
        // Kept beside the deque so that getResultCount can read it without the mutex.
        resultCount = static_cast<int>(results.size());
    } catch (...) {
        rethrowIfForcedStop();
        agentLog().write("Continuing after unexpected exception in TestLog::newTestResult()\n");
    }
    return result;
}

std::shared_ptr<TestResult> TestLog::findTestResult(int id) {
    try {
        std::lock_guard<std::mutex> guard(mutex);
        for (const std::shared_ptr<TestResult>& result : results) {
            if (result->getId() == id) return result;
        }
    } catch (...) {
        rethrowIfForcedStop();
        agentLog().write("Continuing after unexpected exception in TestLog::findTestResult()\n");
    }
    return nullptr;
}

