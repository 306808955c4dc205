#pragma once
// The base classes of the test threads: a test thread fills one test result;
// a network test thread first makes sure the remote agent can be used, records
// the start, and then runs the test itself, recording whatever goes wrong.
#include <memory>
#include <mutex>
#include <string>

#include "netlib/thread.h"

class RemoteAgent;
class TestResult;

class TestThread : public Thread {
public:
    TestThread(std::shared_ptr<TestResult> result, int timeLimitSeconds, const std::string& threadName);

    int getTimeLimit() const { return timeLimit; }
    const std::shared_ptr<TestResult>& getTestResult() const { return result; }
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

protected:
    std::recursive_mutex mutex;
    int timeLimit;
    std::shared_ptr<TestResult> result;  // the test log owns it too; either may let go first
};

class PerformanceTestThread : public TestThread {
public:
    PerformanceTestThread(std::shared_ptr<TestResult> result, const std::string& remoteHost, int remoteControlPort,
                          int dscp, int reportInterval, int timeLimit, const std::string& threadName);

    // The remote agent of remoteHost, or nullptr with the reason appended to
    // the result's output. The first call asks the cached agent for its
    // status (or searches for one); later calls give the same agent.
    std::shared_ptr<RemoteAgent> checkRemoteAgent();
    // After the remote agent refused or did not take a test connection: the
    // agent as a new search finds it when it has moved, else nullptr.
    std::shared_ptr<RemoteAgent> findMovedAgent();
    void Run() override;
    virtual void runTest() = 0;

protected:
    std::string remoteHost;
    int dscp;
    int reportInterval;

private:
    std::shared_ptr<RemoteAgent> remoteAgent;  // once checked
    std::string refusal;                       // why the last remote check failed (HTML)
};
