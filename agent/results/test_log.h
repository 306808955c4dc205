#pragma once
// The process-wide list of the results of recent tests, looked up by test id.
// It holds at most a set number and drops the oldest beyond that; a dropped
// result lives on for every thread that still holds it.
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class TestResult;

class TestLog {
public:
    // Makes the instance once; a later call changes nothing. A limit below 1
    // counts as 1, so the newest result can always be found.
    static void create(int maxResults);
    // nullptr before create and after the log was deleted.
    static TestLog* instance();
    // Deletes the instance; at process exit.
    static void destroy();

    ~TestLog();
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;

    // nullptr only when no result could be made.
    std::shared_ptr<TestResult> newTestResult();
    // nullptr when the log holds no result of that id.
    std::shared_ptr<TestResult> findTestResult(int id);
    int getResultCount() const { return resultCount; }

private:
    explicit TestLog(int maxResults);

    std::deque<std::shared_ptr<TestResult>> results;  // oldest first
    const int maxResults;
    std::atomic<int> resultCount{0};
    std::mutex mutex;
};
